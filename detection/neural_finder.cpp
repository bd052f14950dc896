/*
 * Runs the face net once over the photo, enlarged to the finest level asked for, and returns its
 * detections as faces in the photo's coordinates. The decoded boxes are carried as rect_detection,
 * which lets convert_to_level0 scale them exactly as it does HOG hits.
 */
#include "neural_finder.h"

#include <dlib/image_transforms/interpolation.h>
#include <dlib/matrix.h>

#include "levels.h"
#include "neural/conv_kernels.h"
#include "neural/face_net_run.h"
#include "neural/mmod_decode.h"

namespace velmar {

std::vector<face> find_faces_neural(const face_net& net, const dlib::array2d<dlib::rgb_pixel>& image,
                                    level_options options, int threads, run_control* control,
                                    net_buffers* buffers)
{
    const auto check = [control] {
        if (control && control->cancelled)
            throw run_cancelled();
    };
    const unsigned level = finest_level(options);
    // The photo itself (not a copy), or the photo enlarged to the level.
    dlib::array2d<dlib::rgb_pixel> level_image;
    if (level > 0) {
        dlib::pyramid_up(image, level_image, dlib::pyramid_down<2>());
        // Starts at 1 because the call above already made the first enlargement out of `image`;
        // level 2 adds one more, in place.
        for (unsigned i = 1; i < level; ++i) {
            check();
            dlib::pyramid_up(level_image);
        }
    }
    check();
    const std::vector<dlib::mmod_rect> found = decode_detections(
        net, run_face_net(net, level > 0 ? level_image : image, best_conv_kernels(), threads, control, buffers), 0.0);
    std::vector<dlib::rect_detection> hits;
    for (const auto& d : found)
        hits.push_back({d.detection_confidence, 0, d.rect});
    convert_to_level0(hits, level_factor(level));
    std::vector<face> faces;
    for (const auto& hit : hits)
        faces.push_back({hit.rect, hit.detection_confidence, model_id::neural});
    return faces;
}

}  // namespace velmar
