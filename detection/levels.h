#ifndef VELMAR_DETECTION_LEVELS_H
#define VELMAR_DETECTION_LEVELS_H

#include <vector>

#include <dlib/image_processing/object_detector.h>

#include "thresholds.h"

// The per-level gates and the conversion of level coordinates to level 0.
// Level 0 is the image as loaded, level 1 the image after one pyramid_up,
// level 2 after two. The bounds are those of detection/thresholds.h.
namespace velmar {

// The number of levels.
constexpr unsigned level_count = 3;

// Level-0 gate.
//   ensures: returns true for a hit of the built-in frontal model
//            (weight_index 0); for any other, true exactly when its confidence
//            >= gate_confidence and its area >= level0_min_area.
bool passes_level0_gate(const dlib::rect_detection& hit);

// Level-1 gate.
//   ensures: returns true for a frontal hit; for any other, true exactly when
//            its confidence >= gate_confidence and level1_min_area <= area <=
//            level1_max_area (level-1 pixels).
bool passes_level1_gate(const dlib::rect_detection& hit);

// The hits of `level` that its gate lets through.
//   requires: level < level_count
//   ensures: returns the hits that pass the level's gate, in their order;
//            level 2 has no gate and keeps every hit.
std::vector<dlib::rect_detection> gate_level(unsigned level,
                                             const std::vector<dlib::rect_detection>& hits);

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
