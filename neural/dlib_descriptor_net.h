#ifndef VELMAR_NEURAL_DLIB_DESCRIPTOR_NET_H
#define VELMAR_NEURAL_DLIB_DESCRIPTOR_NET_H

#include <dlib/dnn.h>

// The network type of dlib's face recognition model
// (dlib_face_recognition_resnet_model_v1.dat), as dlib's dnn_face_recognition_ex
// declares it: a 7x7 stride-2 convolution and a 3x3 max pool over a 150x150
// RGB chip, then fourteen residual blocks of two 3x3 convolutions (32, 64, 128
// and 256 filters; the first block of each width but the first halves the
// map), an average over the whole map and 128 outputs without bias. Only the
// loader and the tests see this header: it pulls in all of dlib's dnn
// templates.
namespace velmar {

template <int N, template <typename> class BN, int stride, typename SUBNET>
using dlib_res_block = BN<dlib::con<N, 3, 3, 1, 1, dlib::relu<BN<dlib::con<N, 3, 3, stride, stride, SUBNET>>>>>;

template <int N, typename SUBNET>
using dlib_ares = dlib::relu<dlib::add_prev1<dlib_res_block<N, dlib::affine, 1, dlib::tag1<SUBNET>>>>;
template <int N, typename SUBNET>
using dlib_ares_down = dlib::relu<dlib::add_prev2<dlib::avg_pool<2, 2, 2, 2,
    dlib::skip1<dlib::tag2<dlib_res_block<N, dlib::affine, 2, dlib::tag1<SUBNET>>>>>>>;

template <typename SUBNET> using dlib_alevel0 = dlib_ares_down<256, SUBNET>;
template <typename SUBNET> using dlib_alevel1 = dlib_ares<256, dlib_ares<256, dlib_ares_down<256, SUBNET>>>;
template <typename SUBNET> using dlib_alevel2 = dlib_ares<128, dlib_ares<128, dlib_ares_down<128, SUBNET>>>;
template <typename SUBNET>
using dlib_alevel3 = dlib_ares<64, dlib_ares<64, dlib_ares<64, dlib_ares_down<64, SUBNET>>>>;
template <typename SUBNET> using dlib_alevel4 = dlib_ares<32, dlib_ares<32, dlib_ares<32, SUBNET>>>;

using dlib_descriptor_net = dlib::loss_metric<dlib::fc_no_bias<128, dlib::avg_pool_everything<
    dlib_alevel0<dlib_alevel1<dlib_alevel2<dlib_alevel3<dlib_alevel4<
    dlib::max_pool<3, 3, 2, 2, dlib::relu<dlib::affine<dlib::con<32, 7, 7, 2, 2,
    dlib::input_rgb_image_sized<150>>>>>>>>>>>>>;

}  // namespace velmar

#endif
