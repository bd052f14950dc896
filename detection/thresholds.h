#ifndef VELMAR_DETECTION_THRESHOLDS_H
#define VELMAR_DETECTION_THRESHOLDS_H

#include <cstdint>

// Every threshold of the detection pipeline. Level 0 is the image as loaded,
// level 1 the image after one pyramid_up, level 2 after two. Hits of the
// built-in frontal model (weight_index 0) are exempt from the gates.
namespace velmar {

// The gates of levels 0 and 1: a hit of a model file is kept when its
// confidence (score above its model's own threshold) is at least
// gate_confidence, the single-precision 0.175 widened to double
// (0.17499999701976776), and its area in level pixels lies in the level's
// bounds. Level 2 has no gate.
constexpr double gate_confidence = static_cast<double>(0.175f);
constexpr unsigned long level0_min_area = 6400;   // 80 by 80
constexpr unsigned long level1_min_area = 3800;
constexpr unsigned long level1_max_area = 48399;  // just below 220 by 220

// Within one level two boxes show one face when their overlap is wider and
// taller than this share of the narrower and of the lower box (computed as
// numerator * extent / denominator in unsigned 32-bit arithmetic).
constexpr std::uint32_t duplicate_share_numerator = 2;
constexpr std::uint32_t duplicate_share_denominator = 3;

// Between levels a finer box shows a face already found when more than this
// fraction of its own area lies in a coarser box.
constexpr float level_merge_overlap = 0.75f;

// Factors that bring level-1 and level-2 coordinates to level 0.
constexpr float level1_factor = 0.5f;
constexpr float level2_factor = 0.25f;

}  // namespace velmar

#endif
