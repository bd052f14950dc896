/*
 * Narrows a dataset's image list to the indices a run uses, then resolves and reads the image
 * files. Where the split comes from a table, read_held_out_files fills the name set that
 * pick_images consults; otherwise pick_images decides by index. The names in that set must be
 * spelled as in the dataset, since they are compared as plain strings.
 */
#include "dataset_subset.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <dlib/image_io.h>

#include "face_selection.h"
#include "imageio/load_image.h"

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
        // The index is the position in the whole dataset, not among the picked images, so other
        // rule settings don't move an image between the splits.
        const bool held_out = rule.split_by_files
                                  ? rule.held_out_files.count(data.images[i].filename) != 0
                                  : is_held_out(i);
        if (rule.split == split_part::training && held_out)
            continue;
        if (rule.split == split_part::held_out && !held_out)
            continue;
        if (wanted && !wanted(data.images[i]))
            continue;
        // Only images that got past the split and the filter advance the count: with every = 3,
        // survivors 0, 3 and 6 are kept. An every of 0 acts as 1, which avoids a modulo by zero.
        if (passed++ % std::max(1ul, rule.every) == 0)
            picked.push_back(i);
    }
    return picked;
}

std::vector<std::string> split_fields(const std::string& line)
{
    std::vector<std::string> fields;
    std::istringstream in(line);
    std::string field;
    while (std::getline(in, field, ','))
        fields.push_back(field);
    // getline yields nothing after a final comma, so "a,b," would give two fields; this adds the
    // empty third. An empty line gives no fields.
    if (!line.empty() && line.back() == ',')
        fields.emplace_back();
    return fields;
}

std::size_t column_index(const std::vector<std::string>& header, const std::string& name,
                         const std::string& csv_file)
{
    for (std::size_t i = 0; i < header.size(); ++i)
        if (header[i] == name)
            return i;
    throw std::runtime_error(csv_file + ": no column '" + name + "'");
}

std::set<std::string> read_held_out_files(const std::string& csv_file, const std::string& column,
                                          const std::string& held_out)
{
    std::ifstream in(csv_file);
    std::string line;
    if (!in || !std::getline(in, line))
        throw std::runtime_error("cannot read " + csv_file);
    const std::vector<std::string> header = split_fields(line);
    const std::size_t file_at = column_index(header, "file", csv_file);
    const std::size_t split_at = column_index(header, column, csv_file);
    std::set<std::string> files;
    while (std::getline(in, line)) {
        const std::vector<std::string> fields = split_fields(line);
        // Rows too short to hold both columns are skipped, which also guards the two index
        // accesses.
        if (fields.size() > std::max(file_at, split_at) && fields[split_at] == held_out)
            files.insert(fields[file_at]);
    }
    return files;
}

std::string image_path(const std::string& dataset_file, const std::string& image_file)
{
    const std::filesystem::path image(image_file);
    if (image.is_absolute())
        return image.string();
    // For example, "img/1.png" named in "sets/a.xml" becomes "sets/img/1.png".
    return (std::filesystem::path(dataset_file).parent_path() / image).string();
}

void load_grey(const std::string& path, dlib::array2d<unsigned char>& image)
{
    velmar::load_image(image, path);
}

}  // namespace velmar
