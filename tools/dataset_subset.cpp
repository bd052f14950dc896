#include "dataset_subset.h"

#include <filesystem>
#include <stdexcept>

#include <dlib/image_io.h>

#include "face_selection.h"

namespace velmar {

split_part parse_split(const std::string& text)
{
    if (text == "all")
        return split_part::all;
    if (text == "train")
        return split_part::training;
    if (text == "heldout")
        return split_part::held_out;
    throw std::invalid_argument("unknown split '" + text + "' (all, train or heldout)");
}

std::vector<unsigned long> pick_images(
    const dlib::image_dataset_metadata::dataset& data, const subset_rule& rule,
    const std::function<bool(const dlib::image_dataset_metadata::image&)>& wanted)
{
    std::vector<unsigned long> picked;
    unsigned long passed = 0;
    for (unsigned long i = 0; i < data.images.size() && picked.size() < rule.max_images; ++i) {
        if (rule.split == split_part::training && is_held_out(i))
            continue;
        if (rule.split == split_part::held_out && !is_held_out(i))
            continue;
        if (wanted && !wanted(data.images[i]))
            continue;
        if (passed++ % std::max(1ul, rule.every) == 0)
            picked.push_back(i);
    }
    return picked;
}

std::string image_path(const std::string& dataset_file, const std::string& image_file)
{
    const std::filesystem::path image(image_file);
    if (image.is_absolute())
        return image.string();
    return (std::filesystem::path(dataset_file).parent_path() / image).string();
}

void load_grey(const std::string& path, dlib::array2d<unsigned char>& image)
{
    dlib::load_image(image, path);
}

}  // namespace velmar
