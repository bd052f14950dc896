#ifndef VELMAR_DETECTION_LEVELS_H
#define VELMAR_DETECTION_LEVELS_H

#include <vector>

#include <dlib/image_processing/object_detector.h>

#include "thresholds.h"

// The detection levels and the conversion of level coordinates to level 0.
//
// "Level" always means one of the three images the detector sets run over:
// level 0 is the image as loaded, level 1 the image after one pyramid_up,
// level 2 after two. (Inside one level, each detector scans the layers of its
// own pyramid_down<6> feature pyramid; those are called pyramid layers.)
namespace velmar {

// The number of levels.
constexpr unsigned level_count = 3;

// The position of dlib's built-in frontal model in every level's set, and so
// the weight_index of its hits. The gates exempt it and the duplicate filters
// favour it.
constexpr unsigned long frontal_index = 0;

// Which levels beyond level 0 a search covers: "Find small faces" (level 1)
// and "Find very small faces" (level 2).
struct level_options {
    bool find_small = true;
    bool find_very_small = false;
};

// ensures: returns the finest level `options` ask for: 2 with
//          find_very_small, else 1 with find_small, else 0.
unsigned finest_level(level_options options);

// ensures: returns the threads worth giving the HOG search of an image of
//          `rows` rows at `options`, at most `threads` and at least 1: one
//          for every 40 rows of features (8 pixels each) of its finest
//          level, the largest. Below that a member's share of the work no
//          longer pays for waking it and for the features' trips between
//          processors' caches, burst after burst. The team is the same for
//          every burst of one search, so the runtime keeps its threads.
int hog_team(int threads, long rows, level_options options);

// The factor that brings coordinates of `level` to level 0.
//   requires: level < level_count
//   ensures: returns 1, level1_factor or level2_factor.
float level_factor(unsigned level);

// Brings every hit's rectangle to level 0: each edge converted to float,
// multiplied in single precision by `factor` and truncated toward zero.
// Confidence and weight_index are unchanged.
void convert_to_level0(std::vector<dlib::rect_detection>& hits, float factor);

}  // namespace velmar

#endif
