#include "face_net.h"

#include <cmath>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include <dlib/image_loader/image_loader.h>

#include "bounded_model_stream.h"
#include "dlib_face_net.h"
#include "fold_conv.h"
#include "winograd.h"

namespace velmar {

namespace {

// Far beyond the real model (about 0.7 MB); keeps a wrong file from being read
// whole.
constexpr std::size_t max_model_bytes = 64u << 20;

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
        model_damaged("an affine layer has the wrong shape");
    fold_conv(con, gamma.host(), beta.host(), in_channels, out_channels, 5, stride, true, out);
}

face_net fold_net(const dlib_face_net& net)
{
    face_net folded;
    auto& layers = folded.layers;
    // dlib counts layers from the loss: 1 is the output convolution, then
    // relu, affine, convolution for each hidden layer, the input last.
    fold_conv(dlib::layer<1>(net).layer_details(), nullptr, nullptr, 45, 1, 9, 1, false, layers[6]);
    fold_hidden<3>(net, 45, 45, 1, layers[5]);
    fold_hidden<6>(net, 45, 45, 1, layers[4]);
    fold_hidden<9>(net, 32, 45, 1, layers[3]);
    fold_hidden<12>(net, 32, 32, 2, layers[2]);
    fold_hidden<15>(net, 16, 32, 2, layers[1]);
    fold_hidden<18>(net, 3, 16, 2, layers[0]);
    for (const conv_layer& layer : layers)
        if (layer.padding != (layer.stride == 1 ? layer.size / 2 : 0))
            model_damaged("a convolution has the wrong padding");
    // The first layer reads the input's planes and stays a direct convolution.
    for (std::size_t i = 1; i < layers.size(); ++i)
        if (winograd_fits(layers[i]))
            layers[i].winograd = winograd_weights(layers[i]);

    const auto& input = dlib::input_layer(net);
    folded.avg_red = input.get_avg_red();
    folded.avg_green = input.get_avg_green();
    folded.avg_blue = input.get_avg_blue();
    folded.pyramid_padding = input.get_pyramid_padding();
    folded.pyramid_outer_padding = input.get_pyramid_outer_padding();
    if (!std::isfinite(folded.avg_red) || !std::isfinite(folded.avg_green) ||
        !std::isfinite(folded.avg_blue) || folded.pyramid_padding > 4096 ||
        folded.pyramid_outer_padding > 4096)
        model_damaged("the input layer's settings are out of range");

    const dlib::mmod_options& options = net.loss_details().get_options();
    if (options.detector_windows.size() != 1 || options.use_bounding_box_regression)
        model_damaged("the net must have one detection window without box regression");
    const auto& window = options.detector_windows[0];
    if (window.width < 1 || window.height < 1 || window.width > 4096 || window.height > 4096)
        model_damaged("the detection window's size is out of range");
    folded.window_width = window.width;
    folded.window_height = window.height;
    folded.label = window.label;
    folded.overlaps_nms = options.overlaps_nms;
    return folded;
}

}  // namespace

face_net load_face_net(const std::string& path)
{
    return read_bounded_model(path, max_model_bytes, [](std::istream& in) {
        dlib_face_net net;
        dlib::deserialize(net, in);
        // dlib's face model file is the net alone; files that carry a net
        // of the same shape and more (the dog-face hipsterizer: its net, then
        // a shape predictor and pictures) are other models.
        if (in.peek() != std::char_traits<char>::eof())
            throw dlib::serialization_error("not dlib's face model: the file holds more than the net");
        return fold_net(net);
    });
}

}  // namespace velmar
