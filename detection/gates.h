#ifndef VELMAR_DETECTION_GATES_H
#define VELMAR_DETECTION_GATES_H

#include <cstddef>
#include <vector>

#include <dlib/image_processing/object_detector.h>

#include "levels.h"

// The gate step: what is kept of one level's hits before the levels are
// recombined. Levels 0 and 1 pass their hits through a gate (confidence and
// area bounds, hits of the built-in frontal model exempt) and reduce the
// survivors to one hit per face; level 2 keeps its hits as found.
namespace velmar {

// A hit of a model file passes the gate of level 0 or 1 when its confidence
// (score above its model's own threshold) is at least gate_confidence, the
// single-precision 0.175 widened to double (0.17499999701976776), and its
// area in level pixels lies in the level's bounds.
constexpr double gate_confidence = static_cast<double>(0.175f);
constexpr unsigned long level0_min_area = 6400;   // 80 by 80
constexpr unsigned long level1_min_area = 3800;
constexpr unsigned long level1_max_area = 48399;  // just below 220 by 220

// Level-0 gate.
//   ensures: returns true for a hit of the built-in frontal model
//            (weight_index frontal_index); for any other, true exactly when
//            its confidence >= gate_confidence and its area >= level0_min_area.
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

// What the gate step keeps of one level's hits, and how many passed its gate.
struct settled_level {
    std::vector<dlib::rect_detection> kept;
    std::size_t gated = 0;
};

// The gate step of one level.
//   requires: level < level_count
//   ensures: levels 0 and 1: gated is the number of hits that pass the
//            level's gate, and kept those hits reduced to one hit per face by
//            filter_level_for_dubs (detection/level_filter.h), in their
//            order; level 2: kept holds every hit, unchanged, and gated their
//            number.
settled_level settle_hits(unsigned level, std::vector<dlib::rect_detection> hits);

}  // namespace velmar

#endif
