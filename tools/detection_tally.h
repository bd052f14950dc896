#ifndef VELMAR_TOOLS_DETECTION_TALLY_H
#define VELMAR_TOOLS_DETECTION_TALLY_H

#include <cstddef>
#include <utility>
#include <vector>

#include <dlib/geometry/rectangle.h>
#include <dlib/image_processing/box_overlap_testing.h>

// Precision, recall and average precision of a detector over a set of images,
// counted the way dlib's test_object_detection_function counts them, but from
// detections that any detection path produced:
//   - a hit matches a labelled face when dlib's default test_box_overlap holds
//     (intersection over the box enclosing both > 0.5);
//   - faces are taken in label order, each matched to the first still unused
//     hit in descending score order, so one hit accounts for at most one face;
//   - a hit that matches no face but overlaps an ignore box is not counted;
//   - average precision is dlib's average_precision over all counted hits,
//     with the unmatched faces as missed detections.

namespace velmar {

using scored_rect = std::pair<double, dlib::rectangle>;

// One image's hits judged as above.
struct judged_hits {
    std::vector<std::size_t> order;  // the hits' positions by descending score (stable)
    std::vector<bool> matched;       // by rank: a face took the hit
    std::vector<bool> counted;       // by rank: matched, or on no ignore box
    std::vector<dlib::rectangle> missed;  // the faces no hit matched
};

judged_hits judge_hits(const std::vector<dlib::rectangle>& faces,
                       const std::vector<dlib::rectangle>& ignored,
                       const std::vector<scored_rect>& hits);

class detection_tally {
public:
    // Counts one image (judge_hits).
    //   ensures: when given, `missed` receives the faces no hit matched
    //            (replaced).
    void add_image(const std::vector<dlib::rectangle>& faces,
                   const std::vector<dlib::rectangle>& ignored,
                   const std::vector<scored_rect>& hits,
                   std::vector<dlib::rectangle>* missed = nullptr);

    // 1 when nothing was counted, as in dlib.
    double precision() const;
    // 1 when there were no faces, as in dlib.
    double recall() const;
    double average_precision() const;

    unsigned long faces() const { return faces_; }
    unsigned long found() const { return found_; }
    unsigned long counted_hits() const { return scored_.size(); }

private:
    std::vector<std::pair<double, bool>> scored_;
    unsigned long faces_ = 0;
    unsigned long found_ = 0;
};

}  // namespace velmar

#endif
