#ifndef VELMAR_NEURAL_FOLD_CONV_H
#define VELMAR_NEURAL_FOLD_CONV_H

#include <cmath>
#include <string>

#include <dlib/dnn.h>

#include "face_net.h"

// Turning dlib's convolutions, and the affine layers after them, into
// conv_layer (neural/face_net.h) while a model file is read. Only the model
// loaders see this header: it pulls in all of dlib's dnn templates.
namespace velmar {

[[noreturn]] inline void model_damaged(const std::string& reason)
{
    throw dlib::serialization_error("damaged model file: " + reason);
}

// ensures: returns n rounded up to a multiple of 8, 1 for 1: a layer's out_stride.
inline int round_up8(int n) { return n == 1 ? 1 : (n + 7) / 8 * 8; }

// Folds dlib's con_ `con` and the affine gamma/beta after it (null for none)
// into `out`, checking the shape against what the model must have.
//   throws: dlib::serialization_error (model_damaged) for another shape, a
//           disabled bias or a weight that is not finite.
template <typename CON>
void fold_conv(const CON& con, const float* gamma, const float* beta, long in_channels,
               long out_channels, long size, long stride, bool relu, conv_layer& out)
{
    const dlib::tensor& params = con.get_layer_params();
    const long filter_size = out_channels * in_channels * size * size;
    if (con.num_filters() != out_channels || con.nr() != size || con.nc() != size ||
        con.stride_y() != stride || con.stride_x() != stride ||
        con.padding_y() != con.padding_x() || con.bias_is_disabled() ||
        static_cast<long>(params.size()) != filter_size + out_channels)
        model_damaged("a convolution has the wrong shape");
    out.in_channels = static_cast<int>(in_channels);
    out.out_channels = static_cast<int>(out_channels);
    out.out_stride = round_up8(static_cast<int>(out_channels));
    out.size = static_cast<int>(size);
    out.stride = static_cast<int>(stride);
    out.padding = static_cast<int>(con.padding_y());
    out.relu = relu;
    out.weights.assign(static_cast<std::size_t>(size * size * in_channels * out.out_stride), 0.0f);
    out.bias.assign(static_cast<std::size_t>(out.out_stride), 0.0f);
    const float* w = params.host();
    for (long co = 0; co < out_channels; ++co) {
        const float g = gamma ? gamma[co] : 1.0f;
        for (long ci = 0; ci < in_channels; ++ci)
            for (long ky = 0; ky < size; ++ky)
                for (long kx = 0; kx < size; ++kx) {
                    const float v = g * w[((co * in_channels + ci) * size + ky) * size + kx];
                    if (!std::isfinite(v))
                        model_damaged("a weight is not a finite number");
                    out.weights[static_cast<std::size_t>(((ky * size + kx) * in_channels + ci) *
                                                         out.out_stride + co)] = v;
                }
        const float b = g * w[filter_size + co] + (beta ? beta[co] : 0.0f);
        if (!std::isfinite(b))
            model_damaged("a bias is not a finite number");
        out.bias[static_cast<std::size_t>(co)] = b;
    }
}

}  // namespace velmar

#endif
