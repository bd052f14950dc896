/*
 * Turns detector hits that overlap no existing box too much into ignore boxes on the image.
 */
#include "unlabelled_faces.h"

#include <algorithm>

#include <dlib/image_processing/box_overlap_testing.h>

namespace velmar {

unsigned long add_unlabelled_faces(dlib::image_dataset_metadata::image& image,
                                   const std::vector<dlib::rectangle>& hits, double max_overlap)
{
    // Fixed before the loop, so hits are not compared with each other and duplicates are both
    // added.
    const std::size_t labelled = image.boxes.size();
    for (const auto& hit : hits) {
        // Fetched again for each hit because push_back may reallocate the boxes.
        const auto begin = image.boxes.begin();
        const bool known = std::any_of(begin, begin + labelled, [&](const auto& b) {
            // Equal boxes sharing half their area score 1/3, above 0.3.
            return dlib::box_intersection_over_union(b.rect, hit) > max_overlap;
        });
        if (known)
            continue;
        dlib::image_dataset_metadata::box extra(hit);
        extra.ignore = true;
        extra.label = unlabelled_face_label;
        image.boxes.push_back(extra);
    }
    return image.boxes.size() - labelled;
}

}  // namespace velmar
