#include "evaluated_photos.h"

#include <filesystem>
#include <stdexcept>

#include <dlib/image_io.h>

namespace velmar {

evaluated_photos::evaluated_photos(const evaluate_options& options)
    : pad_(options.pad), seed_(options.seed),
      rng_(static_cast<std::mt19937::result_type>(options.seed))
{
    if (options.composite_into.empty())
        return;
    into_ = std::filesystem::absolute(options.composite_into).string();
    dlib::image_dataset_metadata::load_image_dataset_metadata(backgrounds_, into_);
    subset_rule held_out;
    held_out.split = split_part::held_out;
    picked_ = pick_images(backgrounds_, held_out);
    if (picked_.empty())
        throw std::runtime_error("no held-out photo in " + into_);
}

bool evaluated_photos::make(const std::string& path, const face_boxes& labels, rgb_image& image,
                            face_boxes& boxes)
{
    rgb_image original;
    dlib::load_image(original, path);
    boxes = labels;
    if (pad_ > 0) {
        pad_photo(original, pad_, image, boxes);
        return true;
    }
    for (std::size_t t = 0; t < picked_.size(); ++t) {
        const auto& into = backgrounds_.images[picked_[next_]];
        next_ = (next_ + 1) % picked_.size();
        rgb_image background;
        dlib::load_image(background, image_path(into_, into.filename));
        if (composite_face(original, labels, background, into.boxes, composite_rule{}, rng_, image, boxes))
            return true;
    }
    ++not_placed_;
    return false;
}

std::string evaluated_photos::description() const
{
    if (pad_ > 0)
        return "Every photo padded by " + std::to_string(pad_) + " px of replicated edge pixels.\n\n";
    if (!into_.empty())
        return "Each photo's face pasted into a held-out photo of " +
               std::filesystem::path(into_).filename().string() + " (seed " + std::to_string(seed_) +
               ", " + std::to_string(not_placed_) + " photos without a place), that photo's faces ignored.\n\n";
    return "";
}

}  // namespace velmar
