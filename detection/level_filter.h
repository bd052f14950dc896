#ifndef VELMAR_DETECTION_LEVEL_FILTER_H
#define VELMAR_DETECTION_LEVEL_FILTER_H

#include <vector>

#include <dlib/image_processing/full_object_detection.h>

namespace velmar {

// Same-level duplicate test for an earlier box a and a later box b.
bool same_level_duplicates(const dlib::rectangle& a, const dlib::rectangle& b);

// Reduces one level's hits to one hit per face (see level_filter.cpp).
// ensures: out_dets holds the survivors in input order; in_dets holds what
//          out_dets held on entry.
void filter_level_for_dubs(std::vector<dlib::rect_detection>& in_dets,
                           std::vector<dlib::rect_detection>& out_dets);

}  // namespace velmar

#endif
