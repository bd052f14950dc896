/*
 * Turns dlib's serialized face recognition net into the plain weight arrays of descriptor_net. The
 * loader deserializes the dlib net inside a size-bounded read, and the folding pass then walks its
 * layers from the output to the input, merging each affine layer's gamma and beta into the
 * convolution visited next. Each convolution's place in that walk decides which block it fills and
 * what shape it must have. The result holds its own copies of the numbers, so the dlib net is
 * dropped after loading.
 */
#include "descriptor_net.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <istream>
#include <type_traits>
#include <utility>

#include "bounded_model_stream.h"
#include "dlib_descriptor_net.h"
#include "fold_conv.h"

namespace velmar {

namespace {

// The real model is about 22 MB.
constexpr std::size_t max_model_bytes = 64u << 20;

// Matches dlib's convolution of whatever filters, size, stride and padding, so one branch of the
// visitor takes them all and checks the shapes at run time.
template <typename T>
struct is_con : std::false_type {};
template <long filters, long rows, long cols, int stride_y, int stride_x, int pad_y, int pad_x>
struct is_con<dlib::con_<filters, rows, cols, stride_y, stride_x, pad_y, pad_x>> : std::true_type {};

template <typename T>
struct is_fc : std::false_type {};
template <unsigned long outputs, dlib::fc_bias_mode mode>
struct is_fc<dlib::fc_<outputs, mode>> : std::true_type {};

// The blocks' widths, from the input: three of 32, four of 64, three of 128
// and four of 256; the first of each width after 32 halves the map, and so
// does the last.
constexpr std::array<int, 14> block_widths = {32, 32, 32, 64, 64, 64, 64, 128, 128, 128, 256, 256, 256, 256};
constexpr bool block_halves(std::size_t b) { return b == 3 || b == 7 || b == 10 || b == 13; }
// The stem and two for each block: 1 + 2 * 14 = 29.
constexpr int convolutions = 1 + 2 * static_cast<int>(block_widths.size());

descriptor_net fold_net(dlib_descriptor_net& net)
{
    descriptor_net folded;
    folded.blocks.resize(block_widths.size());
    // dlib visits the layers from the output down; each affine layer comes
    // before the convolution it follows.
    std::vector<float> gamma, beta;
    // Turned into a place from the input: the first convolution visited gets 28, the second of
    // block 13, and the last gets 0, the stem.
    int con_index = 0;  // counted from the output
    bool projection_seen = false;
    dlib::visit_computational_layers(net, [&](auto& details) {
        using T = std::decay_t<decltype(details)>;
        if constexpr (std::is_same_v<T, dlib::affine_>) {
            const auto gamma_view = std::as_const(details).get_gamma();
            const auto beta_view = std::as_const(details).get_beta();
            const dlib::tensor& g = gamma_view.get();
            const dlib::tensor& b = beta_view.get();
            // In CONV_MODE gamma and beta hold one number per channel, which is what folding into
            // a filter needs.
            if (details.get_mode() != dlib::CONV_MODE || g.size() != b.size())
                model_damaged("an affine layer has the wrong shape");
            gamma.assign(g.host(), g.host() + g.size());
            beta.assign(b.host(), b.host() + b.size());
        } else if constexpr (is_con<T>::value) {
            const int from_input = convolutions - 1 - con_index++;
            // Has to come before the block index is worked out, since a negative place would index
            // outside block_widths.
            if (from_input < 0)
                model_damaged("too many convolutions");
            const bool stem = from_input == 0;
            const std::size_t b = stem ? 0 : static_cast<std::size_t>((from_input - 1) / 2);
            const bool second = !stem && (from_input - 1) % 2 == 1;
            const long out_channels = stem ? 32 : block_widths[b];
            // Place 7, for example, is the first convolution of block 3: it reads block 2's 32
            // channels and gives 64 at stride 2. Place 8, the second, reads those 64 and keeps
            // stride 1.
            const long in_channels = stem ? 3 : second ? out_channels : b == 0 ? 32 : block_widths[b - 1];
            const long size = stem ? 7 : 3;
            const long stride = stem || (!second && block_halves(b)) ? 2 : 1;
            if (static_cast<long>(gamma.size()) != out_channels)
                model_damaged("an affine layer has the wrong shape");
            conv_layer& layer = stem ? folded.stem : second ? folded.blocks[b].second : folded.blocks[b].first;
            // The second convolution gets no relu of its own, because the block applies it only
            // after the shortcut is added.
            fold_conv(details, gamma.data(), beta.data(), in_channels, out_channels, size, stride,
                      !second, layer);
            if (layer.padding != (stride == 1 ? 1 : 0))
                model_damaged("a convolution has the wrong padding");
            if (!stem)
                folded.blocks[b].halves = block_halves(b);
            // An emptied gamma fails the size check above, so a convolution without its own affine
            // layer can't reuse the previous one's.
            gamma.clear();
        } else if constexpr (is_fc<T>::value) {
            const dlib::tensor& params = details.get_layer_params();
            // A bias would add 128 numbers to the 256 * 128 weights, so this size also rules out
            // an output layer that has one.
            if (details.get_num_outputs() != descriptor_length ||
                params.size() != std::size_t{256} * descriptor_length)
                model_damaged("the output layer has the wrong shape");
            folded.projection.assign(params.host(), params.host() + params.size());
            // The size limit further down can't replace this test, as a NaN compares false with
            // every limit.
            for (const float v : folded.projection)
                if (!std::isfinite(v))
                    model_damaged("a weight is not a finite number");
            projection_seen = true;
        }
    });
    // Too few convolutions would leave some blocks with empty layers.
    if (con_index != convolutions || !projection_seen)
        model_damaged("the net has the wrong layers");
    // The last block's width; with descriptor_length it spans exactly the projection's checked
    // size.
    folded.features = 256;
    const auto& input = dlib::input_layer(net);
    folded.avg_red = input.get_avg_red();
    folded.avg_green = input.get_avg_green();
    folded.avg_blue = input.get_avg_blue();
    if (!std::isfinite(folded.avg_red) || !std::isfinite(folded.avg_green) ||
        !std::isfinite(folded.avg_blue))
        model_damaged("the input layer's settings are out of range");
    // dlib's trained net has no folded weight or bias above 7 in size: one
    // above largest_weight is a damaged number (most often its exponent),
    // which would pass for a finite one.
    const auto too_large = [](const float* v, std::size_t n) {
        return std::any_of(v, v + n, [](float x) { return std::fabs(x) > largest_weight; });
    };
    bool damaged = too_large(folded.projection.data(), folded.projection.size());
    const auto check = [&](const conv_layer& layer) {
        damaged = damaged || too_large(layer.weights.data(), layer.weights.size()) ||
                  too_large(layer.bias.data(), layer.bias.size());
    };
    check(folded.stem);
    for (const residual_block& block : folded.blocks) {
        check(block.first);
        check(block.second);
    }
    if (damaged)
        model_damaged("a weight is far larger than a trained net's");
    return folded;
}

}  // namespace

descriptor_net load_descriptor_net(const std::string& path)
{
    return read_bounded_model(path, max_model_bytes, [](std::istream& in) {
        dlib_descriptor_net net;
        dlib::deserialize(net, in);
        // Peeking reaches the end of the stream only if the net used up every byte.
        if (in.peek() != std::char_traits<char>::eof())
            throw dlib::serialization_error(
                "not dlib's face recognition model: the file holds more than the net");
        return fold_net(net);
    });
}

}  // namespace velmar
