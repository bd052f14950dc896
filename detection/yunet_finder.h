// Face finding with the YuNet detector (neural/yunet_net.h) on our own
// runner: the photo searched at the scale where the smallest face wanted is
// the smallest the net finds, its outputs decoded into boxes and five points,
// then non-maximum suppression.
#ifndef VELMAR_DETECTION_YUNET_FINDER_H
#define VELMAR_DETECTION_YUNET_FINDER_H

#include <array>
#include <atomic>
#include <vector>

#include <dlib/array2d.h>
#include <dlib/geometry.h>
#include <dlib/pixel.h>

#include "face_finder.h"
#include "neural/yunet_net.h"
#include "neural/yunet_run.h"

namespace velmar {

// The smallest face side (pixels) the net finds at its own scale.
constexpr double yunet_smallest_face = 24.0;
// The score a face must reach, and the overlap (intersection over union)
// above which the lower-scored of two faces is dropped.
constexpr float yunet_score_threshold = 0.8f;
constexpr float yunet_nms_overlap = 0.3f;

// The net's boxes reach from the forehead to the chin; the faces it gives
// are squares in the style of dlib's frontal detector (and of the HOG and
// CNN engines' boxes): yunet_box_side times the net's box width, their
// centre yunet_box_drop of its height lower. Fitted as medians over the net's
// boxes on Caltech's training photos (evaluate_yunet --fit-boxes).
constexpr double yunet_box_side = 1.066;
constexpr double yunet_box_drop = 0.063;

// One face as the net gives it, in the searched image's pixels.
struct yunet_face {
    dlib::drectangle box;
    float score = 0;
    // Right eye, left eye, nose tip, right and left mouth corners, as the
    // model's five points are ordered (the right eye is the one on the
    // image's left).
    std::array<dlib::dpoint, 5> points;
};

// ensures: returns the faces that `raw` holds at score >= threshold, in
//          the order of the outputs (stride, then row, then column):
//          score = sqrt(cls * obj), the box centred at ((c + bbox0) * s,
//          (r + bbox1) * s), exp(bbox2) * s wide and exp(bbox3) * s high,
//          point k at ((c + kps[2k]) * s, (r + kps[2k + 1]) * s).
std::vector<yunet_face> decode_yunet(const yunet_raw& raw, float threshold);

// ensures: returns `faces` by descending score (ties in their order) less
//          each face whose overlap with a higher one kept is above `overlap`.
std::vector<yunet_face> suppress_overlaps(std::vector<yunet_face> faces, float overlap);

// ensures: returns the scale at which photos are searched for faces of
//          `min_face` pixels and larger: yunet_smallest_face / min_face, at
//          most 2.
double yunet_scale(double min_face);

// The net's own faces in `image` of at least about `min_face` pixels.
//   ensures: the image is searched at yunet_scale(min_face) (reduced or
//            enlarged bilinearly, padded at the right and bottom to
//            multiples of 32), decoded at `threshold`, overlaps above
//            `overlap` suppressed (suppress_overlaps);
//            boxes and points in `image`'s pixels. Runs on an OpenMP team of
//            `threads`; the result does not depend on it. `buffers` hold the
//            runner's maps from photo to photo.
//            With `cancelled`, throws run_cancelled once it is set (looked
//            at between the net's layers).
std::vector<yunet_face> find_yunet_faces(const yunet_net& net, const dlib::array2d<dlib::rgb_pixel>& image,
                                         double min_face, int threads, yunet_buffers& buffers,
                                         float threshold = yunet_score_threshold,
                                         const std::atomic<bool>* cancelled = nullptr,
                                         float overlap = yunet_nms_overlap);

// ensures: returns `f` as a face: its box as a square (above), its score as
//          confidence, model_id::yunet, its five points.
face as_face(const yunet_face& f);

// The faces the net finds in `image` of at least about `min_face` pixels.
//   ensures: as_face of each of find_yunet_faces.
std::vector<face> find_faces_yunet(const yunet_net& net, const dlib::array2d<dlib::rgb_pixel>& image,
                                   double min_face, int threads, yunet_buffers& buffers,
                                   float threshold = yunet_score_threshold,
                                   const std::atomic<bool>* cancelled = nullptr);

}  // namespace velmar

#endif
