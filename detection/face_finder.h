#ifndef VELMAR_DETECTION_FACE_FINDER_H
#define VELMAR_DETECTION_FACE_FINDER_H

#include <array>
#include <cstddef>
#include <vector>

#include <dlib/array2d.h>
#include <dlib/geometry/rectangle.h>
#include <dlib/geometry/vector.h>
#include <dlib/image_processing/object_detector.h>

#include "face.h"
#include "model_bank.h"

// Multi-level face finding as pure functions: one level's detection, the
// search of every level (detection and gate step), and the recombination of
// the kept levels into faces. Nothing here prints, reads files or keeps
// state; each function runs on the calling thread (feature extraction on its
// OpenMP team) and touches only its arguments.
namespace velmar {

// What is kept of each level's hits, in that level's own coordinates, with
// weight_index the hit's position in the level's set (see set_model).
using level_results = std::array<std::vector<dlib::rect_detection>, level_count>;

// How many hits one level's set found, and how many of them passed the
// level's gate (all of them at level 2): the counts of the window's progress
// lines.
struct level_counts {
    std::size_t found = 0;
    std::size_t gated = 0;
};

// The outcome of searching every level of a bank.
struct level_search {
    level_results kept;
    std::array<level_counts, level_count> counts{};
};

// The hits of `set` on one level's image.
//   ensures: returns what dlib's evaluate_detectors(set, level_image, hits,
//            0.0) returns, with our feature extraction: per detector already
//            reduced by dlib's non-maximum suppression, in descending
//            confidence for a set of more than one detector; empty for an
//            empty set.
std::vector<dlib::rect_detection> detect_level(const std::vector<face_detector>& set,
                                               const dlib::array2d<unsigned char>& level_image);

// Runs every level whose set in `bank` is not empty: level 0 over `image`,
// level 1 over it after one pyramid_up, level 2 after two.
//   ensures: for every level L with a set, with hits =
//            detect_level(bank.sets[L], level image L) and s =
//            settle_hits(L, hits) (detection/gates.h): kept[L] == s.kept and
//            counts[L] == {hits.size(), s.gated}; the other levels are empty,
//            with zero counts.
//            Each upsampled image exists only while its level is being
//            found: at most one of them is alive beside `image`.
level_search search_levels(const model_bank& bank, const dlib::array2d<unsigned char>& image);

// As search_levels, upsampling `image` itself instead of a copy, so that no
// other image is alive beside it while a level is searched.
//   ensures: returns what search_levels(bank, image) returns for `image` as
//            given; `image` ends as the last level searched: as given, after
//            one pyramid_up when level 1 ran and level 2 did not, after two
//            when level 2 ran.
level_search search_levels_in_place(const model_bank& bank, dlib::array2d<unsigned char>& image);

// ensures: returns search_levels(bank, image).kept.
level_results detect_levels(const model_bank& bank, const dlib::array2d<unsigned char>& image);

// Recombines kept level results into the final faces.
//   requires: every weight_index is a position of its level's set (set_model).
//   ensures: with the level-1 list only if levels.find_small and the level-2
//            list only if levels.find_very_small: copies of the lists are brought to level 0
//            (convert_to_level0 with level1_factor / level2_factor), level 2 is
//            folded into level 1 and level 1 into level 0 by
//            filter_between_levels_for_dubs at level_merge_overlap, and the
//            resulting level-0 list is returned in order, each face with its
//            hit's confidence and set_model(level, weight_index).
std::vector<face> recombine_levels(const level_results& kept, level_options levels);

// The faces in `image`: every level of the bank, recombined.
//   ensures: returns recombine_levels(detect_levels(bank, image), {true, true}).
std::vector<face> find_faces(const model_bank& bank, const dlib::array2d<unsigned char>& image);

// The same faces, with less memory: `image` itself is upsampled.
//   ensures: returns what find_faces(bank, image) returns for `image` as
//            given, through search_levels_in_place; `image` ends as the last
//            level searched.
std::vector<face> find_faces_in_place(const model_bank& bank, dlib::array2d<unsigned char>& image);

}  // namespace velmar

#endif
