#ifndef VELMAR_NEURAL_DLIB_FACE_NET_H
#define VELMAR_NEURAL_DLIB_FACE_NET_H

#include <dlib/dnn.h>

// The network type of dlib's CNN face model (mmod_human_face_detector.dat), as
// dlib's dnn_mmod_face_detection_ex declares it: three 5x5 stride-2
// convolutions (16, 32, 32 filters), three 5x5 convolutions of 45 filters and
// one 9x9 output convolution, each hidden one followed by affine and relu, over
// an RGB image pyramid. Only the loader and the tests see this header: it pulls
// in all of dlib's dnn templates.
namespace velmar {

template <long filters, typename SUBNET>
using dlib_con5d = dlib::con<filters, 5, 5, 2, 2, SUBNET>;
template <long filters, typename SUBNET>
using dlib_con5 = dlib::con<filters, 5, 5, 1, 1, SUBNET>;
template <typename SUBNET>
using dlib_downsampler = dlib::relu<dlib::affine<dlib_con5d<32,
    dlib::relu<dlib::affine<dlib_con5d<32, dlib::relu<dlib::affine<dlib_con5d<16, SUBNET>>>>>>>>>;
template <typename SUBNET>
using dlib_rcon5 = dlib::relu<dlib::affine<dlib_con5<45, SUBNET>>>;

using dlib_face_net = dlib::loss_mmod<dlib::con<1, 9, 9, 1, 1,
    dlib_rcon5<dlib_rcon5<dlib_rcon5<dlib_downsampler<
        dlib::input_rgb_image_pyramid<dlib::pyramid_down<6>>>>>>>>;

}  // namespace velmar

#endif
