#ifndef VELMAR_DETECTION_LEVEL_FILTER_H
#define VELMAR_DETECTION_LEVEL_FILTER_H

#include <vector>

#include <dlib/geometry/rectangle.h>
#include <dlib/image_processing/object_detector.h>

namespace velmar {

// Duplicate suppression among the hits of one detection level. All functions
// here are pure: they touch only their arguments, take no lock and report
// nothing; allocation failures propagate as std::bad_alloc.

//   ensures:
//       - returns true if a.contains(b) or b.contains(a) (dlib's containment;
//         identical boxes contain each other).
//       - otherwise, with I = a.intersect(b): returns false if I is empty, and
//         else returns true exactly when
//             I.width()  > 2*min(a.width(),  b.width())/3   and
//             I.height() > 2*min(a.height(), b.height())/3
//         where both thresholds are computed in uint32_t arithmetic (the
//         remainder of the division is discarded) and both comparisons are
//         strict. Both must hold, so two equally tall boxes sharing a few
//         pixel columns (neighbouring faces) are not duplicates.
//       - the result does not depend on which box is the earlier hit.
bool same_level_duplicates(const dlib::rectangle& a, const dlib::rectangle& b);

//   requires:
//       - dets.size() < 2^31
//       - &dets != &survivors
//   ensures:
//       - runs one comparison pass over dets and replaces the contents of
//         survivors with its result (survivors' capacity is kept, so a list
//         reserved to dets.size() never reallocates). The pass:
//           - keep_set and drop_set start empty (ordered sets of int32_t).
//           - for a = 0..n-1: a in drop_set is skipped. Otherwise a is
//             compared with every b = a+1..n-1 (b in drop_set included, the
//             loop never stops early); for each duplicate pair
//             (same_level_duplicates(dets[a].rect, dets[b].rect)):
//               - if dets[b].detection_confidence > dets[a].detection_confidence
//                 or dets[b].weight_index == frontal_index, b enters keep_set;
//               - otherwise a enters keep_set and b enters drop_set.
//             If a had no duplicate among them, a enters keep_set.
//           - survivors = dets[k] for every k in keep_set, ascending.
//       - only the later hit's weight_index is consulted: a later hit of the
//         frontal model (frontal_index, detection/levels.h) beats any earlier duplicate; equal
//         confidences favour the earlier hit.
//       - no field of any hit is changed; survivors are whole copies.
void filter_level_pass(const std::vector<dlib::rect_detection>& dets,
                       std::vector<dlib::rect_detection>& survivors);

//   requires:
//       - in_dets.size() < 2^31
//       - &in_dets != &out_dets
//   ensures:
//       - if in_dets is empty no pass runs. Otherwise filter_level_pass is run
//         on the working list in_dets again and again, the survivors becoming
//         the new working list by exchange with a scratch list reserved once to
//         the initial size, until a pass keeps as many hits as it was given.
//       - #out_dets == the final working list: the survivors in their input
//         order.
//       - #in_dets == the contents out_dets had on entry (the two lists are
//         exchanged at the end, nothing is copied).
//       - if an allocation fails, out_dets is unchanged and in_dets holds the
//         input of the unfinished pass.
void filter_level_for_dubs(std::vector<dlib::rect_detection>& in_dets,
                           std::vector<dlib::rect_detection>& out_dets);

}  // namespace velmar

#endif
