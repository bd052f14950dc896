#ifndef VELMAR_NEURAL_MMOD_DECODE_H
#define VELMAR_NEURAL_MMOD_DECODE_H

#include <vector>

#include <dlib/image_processing/full_object_detection.h>

#include "face_net.h"
#include "face_net_run.h"

namespace velmar {

// The detections in `scores`, as dlib's loss_mmod turns its net's output into
// labels: every position scoring above `threshold` gives the detection window
// centred on its input point, mapped back through the pyramid tiles; these,
// in descending score, are kept unless they overlap a kept one under the
// net's non-maximum suppression test.
//   ensures: each mmod_rect carries the box in the image's pixels, the score
//            as detection_confidence and the window's label.
std::vector<dlib::mmod_rect> decode_detections(const face_net& net, const net_scores& scores,
                                               double threshold);

}  // namespace velmar

#endif
