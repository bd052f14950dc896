#ifndef VELMAR_RECOGNITION_FACE_DESCRIBER_H
#define VELMAR_RECOGNITION_FACE_DESCRIBER_H

#include <array>
#include <memory>
#include <string>
#include <vector>

#include <dlib/array2d.h>
#include <dlib/geometry/rectangle.h>
#include <dlib/geometry/vector.h>
#include <dlib/image_transforms/interpolation.h>
#include <dlib/image_processing/shape_predictor.h>
#include <dlib/pixel.h>

#include "neural/conv_kernels.h"
#include "neural/descriptor_net.h"
#include "neural/descriptor_net_run.h"

// From a face's box in a photo to its descriptor: dlib's 5-point landmarks,
// the aligned chip as dlib cuts it, and the recognition net on our kernels.
// A face that comes with the YuNet detector's five points is aligned on
// those instead.
namespace velmar {

// The file names of the two models in a models folder.
constexpr const char* landmarks_model_file = "shape_predictor_5_face_landmarks.dat";
constexpr const char* descriptor_model_file = "dlib_face_recognition_resnet_model_v1.dat";

// The chip's padding around the landmarks, as dlib's face recognition
// example cuts it.
constexpr double chip_padding = 0.25;

// Where the YuNet detector's five points (right eye, left eye, nose tip,
// right and left mouth corners) fall on average in the chips that dlib's
// landmarks align (descriptor_chip_side pixels, chip_padding): measured over
// the 4,466 faces the detector finds on CFP's training photos, frontal set
// (tools/people_alignment). Aligned on them, the detector's faces group
// better than with dlib's landmarks on its box: BCubed F 0.795 against 0.722
// on CFP's test split with its profile photos, 0.943 against 0.960 on its
// frontal photos alone (threshold 0.55).
constexpr std::array<std::array<double, 2>, 5> five_point_chip = {
    {{45.6, 46.3}, {102.3, 46.8}, {73.0, 76.6}, {49.1, 101.2}, {98.2, 101.6}}};

// A face to describe: its box and, where its engine gives them, its five
// points in five_point_chip's order.
struct face_to_describe {
    dlib::rectangle box;
    std::vector<dlib::dpoint> points;  // five, or none
};

// ensures: returns the chip of the face with these five points: the
//          similarity that maps them nearest to five_point_chip.
//   requires: points.size() == 5
dlib::chip_details five_point_chip_details(const std::vector<dlib::dpoint>& points);

// ensures: reads dlib's 5-point shape predictor at `path`: only a regular file
//          of at most 64 MiB, holding the predictor and nothing after it,
//          with 5 parts, whose every index (a split's features, a feature's
//          anchor point, a tree's leaves) lies within what it indexes and
//          whose every number is finite.
//   throws: dlib::serialization_error "PATH: REASON" (one line) for a file
//           that is missing, not a regular file, damaged or another model.
dlib::shape_predictor load_landmarks(const std::string& path);

class face_describer {
public:
    // Reads both models from models folder `folder` (the working directory
    // when empty).
    //   throws: dlib::serialization_error naming the file that is missing
    //           or damaged.
    explicit face_describer(const std::string& folder);

    // The aligned chip of the face in `box` of `image`: its 5 landmarks,
    // then dlib's get_face_chip_details (150 pixels, chip_padding) and
    // extract_image_chip.
    dlib::matrix<dlib::rgb_pixel> chip(const dlib::array2d<dlib::rgb_pixel>& image,
                                       const dlib::rectangle& box) const;

    // The aligned chip of `face`: by its five points when it has them
    // (five_point_chip_details), else as above.
    dlib::matrix<dlib::rgb_pixel> chip(const dlib::array2d<dlib::rgb_pixel>& image,
                                       const face_to_describe& face) const;

    // The descriptor of each face of `boxes` in `image`, in order, through
    // `kernels`; the same numbers for the same image and boxes, whatever
    // thread calls. `buffers` is one caller's, used by one call at a time.
    std::vector<face_descriptor> describe(const dlib::array2d<dlib::rgb_pixel>& image,
                                          const std::vector<dlib::rectangle>& boxes,
                                          descriptor_buffers& buffers,
                                          const conv_kernels& kernels = best_conv_kernels()) const;

    // As above, each face's chip by chip(image, face).
    std::vector<face_descriptor> describe(const dlib::array2d<dlib::rgb_pixel>& image,
                                          const std::vector<face_to_describe>& faces,
                                          descriptor_buffers& buffers,
                                          const conv_kernels& kernels = best_conv_kernels()) const;

private:
    std::shared_ptr<const dlib::shape_predictor> landmarks_;
    std::shared_ptr<const descriptor_net> net_;
};

}  // namespace velmar

#endif
