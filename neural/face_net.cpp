#include "face_net.h"

#include <cmath>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include <dlib/image_loader/image_loader.h>

#include "bounded_model_stream.h"
#include "dlib_face_net.h"
#include "imageio/image_file.h"

namespace velmar {

namespace {

// Far beyond the real model (about 0.7 MB); keeps a wrong file from being read
// whole.
constexpr std::size_t max_model_bytes = 64u << 20;

[[noreturn]] void damaged(const std::string& reason)
{
    throw dlib::serialization_error("damaged model file: " + reason);
}

std::string read_model_bytes(const std::string& path)
{
    image_file file(path);
    std::string bytes;
    std::istream in(&file);
    char buffer[65536];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        bytes.append(buffer, static_cast<std::size_t>(in.gcount()));
        if (bytes.size() > max_model_bytes)
            damaged("larger than any face model");
    }
    return bytes;
}

int round_up8(int n) { return n == 1 ? 1 : (n + 7) / 8 * 8; }

// Folds dlib's con_ `con` and the affine gamma/beta after it (empty for none)
// into `out`, checking the shape against what the face model must have.
template <typename CON>
void fold(const CON& con, const float* gamma, const float* beta, long in_channels,
          long out_channels, long size, long stride, bool relu, conv_layer& out)
{
    const dlib::tensor& params = con.get_layer_params();
    const long filter_size = out_channels * in_channels * size * size;
    if (con.num_filters() != out_channels || con.nr() != size || con.nc() != size ||
        con.stride_y() != stride || con.stride_x() != stride ||
        con.padding_y() != con.padding_x() || con.bias_is_disabled() ||
        static_cast<long>(params.size()) != filter_size + out_channels)
        damaged("a convolution has the wrong shape");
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
                        damaged("a weight is not a finite number");
                    out.weights[static_cast<std::size_t>(((ky * size + kx) * in_channels + ci) *
                                                         out.out_stride + co)] = v;
                }
        const float b = g * w[filter_size + co] + (beta ? beta[co] : 0.0f);
        if (!std::isfinite(b))
            damaged("a bias is not a finite number");
        out.bias[static_cast<std::size_t>(co)] = b;
    }
}

// The affine layer at index I of `net` and the convolution below it, folded.
template <std::size_t I, typename NET>
void fold_hidden(const NET& net, long in_channels, long out_channels, long stride,
                 conv_layer& out)
{
    const auto& affine = dlib::layer<I>(net).layer_details();
    const auto& con = dlib::layer<I + 1>(net).layer_details();
    // The alias instances own the views: keep them alive while reading.
    const auto gamma_view = affine.get_gamma();
    const auto beta_view = affine.get_beta();
    const dlib::tensor& gamma = gamma_view.get();
    const dlib::tensor& beta = beta_view.get();
    if (affine.get_mode() != dlib::CONV_MODE || static_cast<long>(gamma.size()) != out_channels ||
        static_cast<long>(beta.size()) != out_channels)
        damaged("an affine layer has the wrong shape");
    fold(con, gamma.host(), beta.host(), in_channels, out_channels, 5, stride, true, out);
}

face_net fold_net(const dlib_face_net& net)
{
    face_net folded;
    auto& layers = folded.layers;
    // dlib counts layers from the loss: 1 is the output convolution, then
    // relu, affine, convolution for each hidden layer, the input last.
    fold(dlib::layer<1>(net).layer_details(), nullptr, nullptr, 45, 1, 9, 1, false, layers[6]);
    fold_hidden<3>(net, 45, 45, 1, layers[5]);
    fold_hidden<6>(net, 45, 45, 1, layers[4]);
    fold_hidden<9>(net, 32, 45, 1, layers[3]);
    fold_hidden<12>(net, 32, 32, 2, layers[2]);
    fold_hidden<15>(net, 16, 32, 2, layers[1]);
    fold_hidden<18>(net, 3, 16, 2, layers[0]);
    for (const conv_layer& layer : layers)
        if (layer.padding != (layer.stride == 1 ? layer.size / 2 : 0))
            damaged("a convolution has the wrong padding");

    const auto& input = dlib::input_layer(net);
    folded.avg_red = input.get_avg_red();
    folded.avg_green = input.get_avg_green();
    folded.avg_blue = input.get_avg_blue();
    folded.pyramid_padding = input.get_pyramid_padding();
    folded.pyramid_outer_padding = input.get_pyramid_outer_padding();
    if (!std::isfinite(folded.avg_red) || !std::isfinite(folded.avg_green) ||
        !std::isfinite(folded.avg_blue) || folded.pyramid_padding > 4096 ||
        folded.pyramid_outer_padding > 4096)
        damaged("the input layer's settings are out of range");

    const dlib::mmod_options& options = net.loss_details().get_options();
    if (options.detector_windows.size() != 1 || options.use_bounding_box_regression)
        damaged("the net must have one detection window without box regression");
    const auto& window = options.detector_windows[0];
    if (window.width < 1 || window.height < 1 || window.width > 4096 || window.height > 4096)
        damaged("the detection window's size is out of range");
    folded.window_width = window.width;
    folded.window_height = window.height;
    folded.label = window.label;
    folded.overlaps_nms = options.overlaps_nms;
    return folded;
}

}  // namespace

face_net load_face_net(const std::string& path)
{
    try {
        const std::string bytes = read_model_bytes(path);
        bounded_model_buf buffer(bytes);
        std::istream in(&buffer);
        dlib_face_net net;
        dlib::deserialize(net, in);
        // dlib's face model file is the net alone; files that carry a net
        // of the same shape and more (the dog-face hipsterizer: its net, then
        // a shape predictor and pictures) are other models.
        if (in.peek() != std::char_traits<char>::eof())
            throw dlib::serialization_error("not dlib's face model: the file holds more than the net");
        return fold_net(net);
    } catch (const dlib::image_load_error& e) {
        throw dlib::serialization_error(path + ": " + e.info);
    } catch (const dlib::serialization_error& e) {
        std::string reason = e.info;
        reason = reason.substr(0, reason.find('\n'));
        throw dlib::serialization_error(path + ": " + reason);
    } catch (const std::bad_alloc&) {
        throw dlib::serialization_error(path + ": damaged model file: impossible sizes");
    } catch (const dlib::fatal_error&) {
        // One of dlib's own checks failed on what the file holds (a layer
        // whose parts do not fit together).
        throw dlib::serialization_error(path + ": damaged model file: its layers do not fit together");
    } catch (const std::length_error&) {
        throw dlib::serialization_error(path + ": damaged model file: impossible sizes");
    }
}

}  // namespace velmar
