#ifndef VELMAR_DETECTION_THRESHOLDS_H
#define VELMAR_DETECTION_THRESHOLDS_H

#include <cstdint>

// The thresholds of the duplicate filters and the factors between levels
// (see detection/levels.h). The gates' bounds are in detection/gates.h.
namespace velmar {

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
