#ifndef VELMAR_TOOLS_EVALUATED_PHOTOS_H
#define VELMAR_TOOLS_EVALUATED_PHOTOS_H

#include <memory>
#include <string>

#include <vector>

#include <dlib/data_io/image_dataset_metadata.h>

#include "evaluate_options.h"
#include "face_selection.h"
#include "photo_variants.h"

namespace velmar {

// The photos an evaluation searches when they are not the files as they are:
// each padded (options.pad), or its face pasted into the held-out photos of
// another dataset (options.composite_into), taken in turn.
class evaluated_photos {
public:
    //   throws: dlib's dataset errors for an unreadable composite_into file,
    //           std::runtime_error when it has no held-out photo.
    explicit evaluated_photos(const evaluate_options& options);

    // True when the photos are changed at all.
    bool changes_photos() const { return pad_ > 0 || targets_; }

    // The photo `path` with its `labels`, changed as the options say.
    //   requires: changes_photos()
    //   ensures: returns false when its face found a place in no photo
    //            (counted by not_placed()); true with `image` and `boxes`
    //            otherwise.
    bool make(const std::string& path, const face_boxes& labels, rgb_image& image, face_boxes& boxes);

    // The photo `path` as the evaluation searches it: loaded as it is with
    // its labels when the photos are not changed, else make().
    //   ensures: returns false when it was not placed (see make).
    bool take(const std::string& path, const face_boxes& labels, rgb_image& image, face_boxes& boxes);

    // A photo of a dataset as the evaluation searches it, with its faces and
    // the boxes ignored.
    struct photo {
        rgb_image image;
        std::vector<dlib::rectangle> faces, ignored;
    };

    // ensures: `taken` holds image `index` of `data` (read from
    //          `dataset_file`) as take() gives it, its boxes selected by
    //          `rule` (select_faces at level 0); returns false when it was
    //          not placed.
    bool take(const dlib::image_dataset_metadata::dataset& data, unsigned long index,
              const std::string& dataset_file, const face_rule& rule, photo& taken);

    unsigned long not_placed() const { return not_placed_; }

    // One paragraph saying how the photos were changed ("" when they were not).
    std::string description() const;

private:
    long pad_ = 0;
    unsigned long seed_ = 1;
    std::unique_ptr<paste_targets> targets_;
    unsigned long not_placed_ = 0;
};

}  // namespace velmar

#endif
