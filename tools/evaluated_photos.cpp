/*
 * Hands an evaluation its photos, either as they are on disk, padded, or with the face pasted into
 * a photo of another dataset. The constructor fixes the choice; both take() overloads lead to
 * make() when photos are changed, and the dataset one then splits the boxes into faces and
 * ignored. Unplaced photos are counted along the way, so description() is complete only after the
 * last photo.
 */
#include "evaluated_photos.h"

#include <filesystem>

#include <dlib/image_io.h>

#include "dataset_subset.h"
#include "imageio/load_image.h"

namespace velmar {

evaluated_photos::evaluated_photos(const evaluate_options& options)
    : pad_(options.pad), seed_(options.seed)
{
    if (!options.composite_into.empty())
        targets_ = std::make_unique<paste_targets>(
            std::filesystem::absolute(options.composite_into).string(), true, options.seed);
}

bool evaluated_photos::take(const std::string& path, const face_boxes& labels, rgb_image& image,
                            face_boxes& boxes)
{
    if (changes_photos())
        return make(path, labels, image, boxes);
    load_image(image, path);
    boxes = labels;
    return true;
}

bool evaluated_photos::take(const dlib::image_dataset_metadata::dataset& data, unsigned long index,
                            const std::string& dataset_file, const face_rule& rule, photo& taken)
{
    const auto& labels = data.images[index];
    face_boxes boxes;
    if (!take(image_path(dataset_file, labels.filename), labels.boxes, taken.image, boxes))
        return false;
    taken.faces.clear();
    taken.ignored.clear();
    // Level 0 because the boxes already fit the image as searched, padding or pasting included.
    select_faces(boxes, 0, rule, taken.faces, taken.ignored);
    return true;
}

bool evaluated_photos::make(const std::string& path, const face_boxes& labels, rgb_image& image,
                            face_boxes& boxes)
{
    rgb_image original;
    velmar::load_image(original, path);
    // pad_photo is not given the labels, so the boxes must hold them beforehand.
    boxes = labels;
    // Padding wins when both changes are set; description() tests in the same order.
    if (pad_ > 0) {
        pad_photo(original, pad_, image, boxes);
        return true;
    }
    // Without padding, targets_ must be set, which is what changes_photos() guarantees.
    if (targets_->paste(original, labels, image, boxes))
        return true;
    ++not_placed_;
    return false;
}

std::string evaluated_photos::description() const
{
    if (pad_ > 0)
        return "Every photo padded by " + std::to_string(pad_) + " px of replicated edge pixels.\n\n";
    if (targets_)
        return "Each photo's face pasted into a held-out photo of " +
               std::filesystem::path(targets_->dataset_file()).filename().string() + " (seed " +
               std::to_string(seed_) + ", " + std::to_string(not_placed_) +
               " photos without a place), that photo's faces ignored.\n\n";
    return "";
}

}  // namespace velmar
