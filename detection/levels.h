#ifndef VELMAR_DETECTION_LEVELS_H
#define VELMAR_DETECTION_LEVELS_H

#include <vector>

#include <dlib/image_processing/object_detector.h>

// The per-level gates and the conversion of level coordinates to level 0.
// Level 0 is the image as loaded, level 1 the image after one pyramid_up,
// level 2 after two.

namespace velmar {

// The gates' confidence bound: the single-precision 0.175 widened to double
// (0.17499999701976776); a confidence equal to it passes.
constexpr double gate_confidence = static_cast<double>(0.175f);

// Level-0 gate: a hit of the built-in frontal model (weight_index 0) passes;
// any other passes when its confidence >= gate_confidence and its area is at
// least 6400 pixels (80 by 80).
bool passes_level0_gate(const dlib::rect_detection& hit);

// Level-1 gate: a frontal hit passes; any other passes when its confidence
// >= gate_confidence and its area is 3800 to 48399 pixels (level-1 pixels).
bool passes_level1_gate(const dlib::rect_detection& hit);

// Factors that bring level-1 and level-2 coordinates to level 0.
constexpr float level1_factor = 0.5f;
constexpr float level2_factor = 0.25f;

// Brings every hit's rectangle to level 0: each edge converted to float,
// multiplied in single precision by `factor` and truncated toward zero.
// Confidence and weight_index are unchanged.
void convert_to_level0(std::vector<dlib::rect_detection>& hits, float factor);

}  // namespace velmar

#endif
