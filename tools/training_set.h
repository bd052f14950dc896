#ifndef VELMAR_TOOLS_TRAINING_SET_H
#define VELMAR_TOOLS_TRAINING_SET_H

#include <string>
#include <vector>

#include <dlib/array.h>
#include <dlib/array2d.h>
#include <dlib/geometry/rectangle.h>

#include "dataset_subset.h"
#include "face_selection.h"

namespace velmar {

// Images with their selected faces and ignore boxes, ready for dlib's
// structural_object_detection_trainer.
struct training_set {
    dlib::array<dlib::array2d<unsigned char>> images;
    std::vector<std::vector<dlib::rectangle>> faces;
    std::vector<std::vector<dlib::rectangle>> ignored;
};

// How the images of a dataset file become training images.
struct preparation {
    face_rule rule;
    unsigned upsample = 0;
    bool flip = false;
    bool only_with_faces = false;
    // Every labelled box becomes an ignore box: the images serve as
    // background only.
    bool background = false;
    // When set, each image's face is pasted into a training photo of this
    // dataset (see composite_face), drawn with `seed`; images whose face finds
    // no place are left out.
    std::string composite_into;
    unsigned long seed = 1;
    // When above 0 (with composite_into), each pasted face's photo is also
    // added as it is, padded by reflection with a margin drawn from
    // [pad_also / 4, pad_also] pixels (below the photo's shorter side), so
    // the filter also sees faces beside a border that is not the crop's edge.
    long pad_also = 0;
    // When above 0 (with composite_into), each face photo is first turned
    // about its face by an angle drawn from [-rotate_max, rotate_max]
    // degrees (rotate_photo), so the filter meets heads held at a slant.
    double rotate_max = 0;
    // Selected faces whose longer side (after upsampling) is below grow_to
    // are trained as a square box of this side about their centre, so a
    // window larger than the face can learn it with its surroundings.
    long grow_to = 0;
};

// The rule that selects, in a mirrored image, the faces that `rule` selects in
// the original: left and right exchanged.
face_rule mirrored_rule(const face_rule& rule);

// Appends the images of `dataset_file` that `subset` picks, each as loaded
// and, with flip, also mirrored left to right; every image upsampled
// `upsample` times and its faces split by the rule into faces and ignore
// boxes; with composite_into, the faces in their new photos instead, where
// with only_with_faces a variant (as loaded or mirrored) whose face is not
// selected is not pasted, so every pasted image holds a selected face; with
// pad_also, each pasted variant also comes padded by reflection; with
// rotate_max, each variant is turned first. Prints
// the progress to standard output.
//   throws: dlib::image_dataset_metadata errors (dlib::error) for an unreadable
//           dataset file, dlib::image_load_error for an unreadable image.
void append_dataset(const std::string& dataset_file, const subset_rule& subset,
                    const preparation& prep, training_set& set);

}  // namespace velmar

#endif
