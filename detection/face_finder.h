#ifndef VELMAR_DETECTION_FACE_FINDER_H
#define VELMAR_DETECTION_FACE_FINDER_H

#include <array>
#include <vector>

#include <dlib/array2d.h>
#include <dlib/geometry/rectangle.h>
#include <dlib/image_processing/object_detector.h>

#include "model_bank.h"

// Multi-level face finding as pure functions: one level's detection, what is
// kept of each level, and the recombination of the kept levels into faces.
// Nothing here prints, reads files or keeps state; each function runs on the
// calling thread (feature extraction on its OpenMP team) and touches only its
// arguments.
namespace velmar {

// One face found.
struct face {
    dlib::rectangle rect;  // in the pixels of the image as loaded (level 0)
    double confidence;     // score above the threshold of the model that found it
    model_id model;        // the model that found it
};

// What is kept of each level's hits, in that level's own coordinates, with
// weight_index the hit's position in the level's set (see set_model).
using level_results = std::array<std::vector<dlib::rect_detection>, level_count>;

// The hits of `set` on one level's image.
//   ensures: returns what dlib's evaluate_detectors(set, level_image, hits,
//            0.0) returns, with our feature extraction: per detector already
//            reduced by dlib's non-maximum suppression, in descending
//            confidence for a set of more than one detector; empty for an
//            empty set.
std::vector<dlib::rect_detection> detect_level(const std::vector<face_detector>& set,
                                               const dlib::array2d<unsigned char>& level_image);

// What is kept of one level's hits.
//   requires: level < level_count
//   ensures: levels 0 and 1: the hits that pass the level's gate, reduced to
//            one hit per face by filter_level_for_dubs (detection/level_filter.h),
//            in their order; level 2: every hit, unchanged.
std::vector<dlib::rect_detection> settle_level(unsigned level,
                                               std::vector<dlib::rect_detection> hits);

// Runs every level whose set in `bank` is not empty over `image` (level 0,
// always) and its upsamplings (level 1: one pyramid_up, level 2: two).
//   ensures: returns settle_level(L, detect_level(bank.sets[L], level image L))
//            for every level L with a set, and an empty list for the others.
//            Each upsampled image exists only while its level is being found:
//            at most one of them is alive beside `image`.
level_results detect_levels(const model_bank& bank, const dlib::array2d<unsigned char>& image);

// Recombines kept level results into the final faces.
//   requires: every weight_index is a position of its level's set (set_model).
//   ensures: with the level-1 list only if use_level1 and the level-2 list only
//            if use_level2: copies of the lists are brought to level 0
//            (convert_to_level0 with level1_factor / level2_factor), level 2 is
//            folded into level 1 and level 1 into level 0 by
//            filter_between_levels_for_dubs at level_merge_overlap, and the
//            resulting level-0 list is returned in order, each face with its
//            hit's confidence and set_model(level, weight_index).
std::vector<face> recombine_levels(const level_results& kept, bool use_level1, bool use_level2);

// The faces in `image`: every level of the bank, recombined.
//   ensures: returns recombine_levels(detect_levels(bank, image), true, true).
std::vector<face> find_faces(const model_bank& bank, const dlib::array2d<unsigned char>& image);

}  // namespace velmar

#endif
