#ifndef VELMAR_DETECTION_NEURAL_FINDER_H
#define VELMAR_DETECTION_NEURAL_FINDER_H

#include <string>
#include <vector>

#include <dlib/array2d.h>
#include <dlib/pixel.h>

#include "face_finder.h"
#include "model_bank.h"
#include "neural/face_net.h"
#include "neural/face_net_run.h"

// Face finding with dlib's CNN face model on our own engine (neural/), in
// place of the HOG bank.
namespace velmar {

// The faces the face net finds in `image`, searched at the finest level the
// options ask for (level 0: the image as loaded; level 1 with find_small: one
// pyramid_up; level 2 with find_very_small: two). The net's own pyramid covers
// every coarser scale, so one level suffices.
//   ensures: the net's detections at threshold 0 in its order (descending
//            confidence), boxes brought to level 0 as the HOG levels' are
//            (convert_to_level0 with level_factor), each with model
//            model_id::neural. Runs on an OpenMP team of `threads`; the
//            result does not depend on it. With `control`, as
//            run_face_net: the run's progress, and run_cancelled thrown
//            once it is cancelled (also between the enlargements). With
//            `buffers`, the net runs in them (see run_face_net).
std::vector<face> find_faces_neural(const face_net& net, const dlib::array2d<dlib::rgb_pixel>& image,
                                    level_options options, int threads,
                                    run_control* control = nullptr, net_buffers* buffers = nullptr);

}  // namespace velmar

#endif
