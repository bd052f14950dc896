#ifndef VELMAR_DETECTION_BETWEEN_LEVELS_FILTER_H
#define VELMAR_DETECTION_BETWEEN_LEVELS_FILTER_H

#include <vector>

#include <dlib/geometry/rectangle.h>
#include <dlib/image_processing/object_detector.h>

namespace velmar {

// Folding the hits of a finer detection level into those of a coarser one. Both
// functions are pure: they touch only their arguments, take no lock and report
// nothing; allocation failures propagate as std::bad_alloc.

//   ensures:
//       - returns true if fine.contains(coarse) or coarse.contains(fine)
//         (dlib's containment), whatever the areas: a small coarse box inside
//         a large fine box is a duplicate.
//       - otherwise, with I = fine.intersect(coarse) and areas as 64-bit
//         integers (0 for an empty box), returns
//             float(area(I)) > float(area(fine)) * min_overlap
//         evaluated in single precision with a strict comparison. The
//         reference is the fine box's own area, so the test is not symmetric
//         in its two boxes.
bool cross_level_duplicates(const dlib::rectangle& fine, const dlib::rectangle& coarse,
                            float min_overlap);

//   requires:
//       - coarse_dets.size() < 2^31 and fine_dets.size() < 2^31
//       - &coarse_dets != &fine_dets
//       - both lists are in the same coordinate frame
//   ensures:
//       - for each fine hit N, in order: the first entry E of the current
//         coarse_dets (in order) with cross_level_duplicates(N.rect, E.rect,
//         min_overlap) decides, and no later entry is looked at:
//           - no such E: N is accepted;
//           - N.weight_index == frontal_index and E.weight_index != frontal_index
//             (detection/levels.h): N is accepted and E
//             is erased from coarse_dets at once, so later fine hits no longer
//             see it;
//           - otherwise: N is discarded.
//         Accepted hits are never compared with one another.
//       - #coarse_dets == the surviving coarse entries in their former order,
//         followed by the accepted fine hits in their order in fine_dets
//         (appended in one range insertion).
//       - #fine_dets.size() == 0
//       - detection_confidence is never read; no field of any hit is changed.
//       - if an allocation fails, fine_dets is unchanged, the accepted hits are
//         lost and coarse_dets lacks the entries already displaced.
void filter_between_levels_for_dubs(std::vector<dlib::rect_detection>& coarse_dets,
                                    std::vector<dlib::rect_detection>& fine_dets,
                                    float min_overlap);

}  // namespace velmar

#endif
