#ifndef VELMAR_DETECTION_BETWEEN_LEVELS_FILTER_H
#define VELMAR_DETECTION_BETWEEN_LEVELS_FILTER_H

#include <vector>

#include <dlib/image_processing/full_object_detection.h>

namespace velmar {

// Cross-level duplicate test of a fine box against a coarse box.
bool cross_level_duplicates(const dlib::rectangle& fine, const dlib::rectangle& coarse,
                            float min_overlap);

// Folds fine_dets into coarse_dets (see between_levels_filter.cpp).
// ensures: coarse_dets holds its survivors in order, then the accepted fine
//          hits in order; fine_dets is empty.
void filter_between_levels_for_dubs(std::vector<dlib::rect_detection>& coarse_dets,
                                    std::vector<dlib::rect_detection>& fine_dets,
                                    float min_overlap);

}  // namespace velmar

#endif
