/*
 * Tests a set of convolution kernels against the portable set on small made-up layers and images,
 * and answers with one bool. One generator of repeatable numbers feeds the layer weights, the
 * pixels and the interpolation inputs in turn, so the checks draw from it in a fixed order.
 * Convolutions may differ from the portable ones by a small rounding tolerance. Bilinear rows must
 * match bit for bit, since the input pyramid promises dlib's exact values whichever kernel makes
 * them.
 */
#include "kernel_check.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "face_net.h"
#include "winograd.h"

namespace velmar {

namespace {

// The same numbers in -1 to 1 on every run.
class fixed_values {
public:
    float next()
    {
        // Unsigned overflow wraps modulo 2^64, which this generator relies on.
        state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        // The top 24 bits, 0 to 16777215, less 2^23 and over 2^23, give -1 up to just below 1. A
        // float holds each such value exactly, so no rounding enters here.
        return static_cast<float>(static_cast<std::int64_t>(state_ >> 40) - (1 << 23)) / float(1 << 23);
    }

private:
    std::uint64_t state_ = 12345;
};

conv_layer fixed_layer(int in_channels, int out_channels, int size, int stride, bool relu, fixed_values& values)
{
    conv_layer layer;
    layer.in_channels = in_channels;
    layer.out_channels = out_channels;
    // The same rule as round_up8 in fold_conv.h: 24 stays 24, 13 would become 16, and a single
    // output stays 1.
    layer.out_stride = out_channels == 1 ? 1 : (out_channels + 7) / 8 * 8;
    layer.size = size;
    layer.stride = stride;
    layer.relu = relu;
    layer.weights.assign(static_cast<std::size_t>(size * size * in_channels * layer.out_stride), 0.0f);
    layer.bias.assign(static_cast<std::size_t>(layer.out_stride), 0.0f);
    // k runs over kernel row, kernel column and input channel together, the order in which
    // fold_conv lays out weights, with the output channel innermost.
    for (int k = 0; k < size * size * in_channels; ++k)
        for (int co = 0; co < out_channels; ++co)
            layer.weights[static_cast<std::size_t>(k * layer.out_stride + co)] = values.next();
    for (int co = 0; co < out_channels; ++co)
        layer.bias[static_cast<std::size_t>(co)] = values.next();
    return layer;
}

// Channels-last pixels, each padded to a multiple of 8 with zeros.
struct fixed_input {
    std::vector<float> data;
    // Points into data's buffer. Moving the struct keeps that pointer good, but a copy would still
    // point at the original's buffer.
    conv_input in;
};

fixed_input fixed_pixels(long rows, long cols, int channels, fixed_values& values)
{
    const long stored = (channels + 7) / 8 * 8;
    fixed_input f;
    f.data.assign(static_cast<std::size_t>(rows * cols * stored), 0.0f);
    for (long p = 0; p < rows * cols; ++p)
        for (int c = 0; c < channels; ++c)
            f.data[static_cast<std::size_t>(p * stored + c)] = values.next();
    f.in = {f.data.data(), 1, cols * stored, stored};
    return f;
}

bool near(const std::vector<float>& a, const std::vector<float>& b, double tolerance)
{
    // Written as a negated <= so that a NaN on either side fails. Only a's length is walked, so b
    // must be at least as long.
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!(std::fabs(double(a[i]) - double(b[i])) <= tolerance))
            return false;
    return true;
}

// A row of `layer`, `width` columns, by `set`.
std::vector<float> row_of(const conv_kernels& set, const conv_layer& layer, const conv_input& in, long width)
{
    std::vector<float> out(static_cast<std::size_t>(width * layer.out_stride), 0.0f);
    set.row(layer, in, out.data(), layer.out_stride, width);
    return out;
}

bool rows_agree(const conv_kernels& set, fixed_values& values)
{
    const conv_layer layer = fixed_layer(16, 24, 5, 1, true, values);
    // 21 is not a multiple of 8 or 4, so a kernel that works in blocks of columns has some left
    // over. A 5-wide window at stride 1 needs 21 + 4 = 25 input columns.
    const long width = 21;
    const fixed_input input = fixed_pixels(5, width + 4, 16, values);
    // The tolerance grows with the square root of the products summed per output: 25 * 16 = 400 of
    // them gives 0.002.
    return near(row_of(set, layer, input.in, width), row_of(portable_conv_kernels(), layer, input.in, width),
                1e-4 * std::sqrt(25.0 * 16));
}

bool winograd_agrees(const conv_kernels& set, fixed_values& values)
{
    for (const int stride : {1, 2}) {
        conv_layer layer = fixed_layer(16, 16, 5, stride, false, values);
        layer.padding = stride == 1 ? 2 : 0;
        layer.winograd = winograd_weights(layer);
        // The last window starts at column 12 * stride, so the input is 17 columns wide at stride
        // 1 and 29 at stride 2.
        const long width = 13, cols = (width - 1) * stride + 5;
        // Two output rows come from one call, and the second starts stride rows lower, hence 5 +
        // stride input rows.
        const fixed_input input = fixed_pixels(5 + stride, cols, 16, values);
        std::vector<float> out(static_cast<std::size_t>(2 * width * layer.out_stride), 0.0f);
        std::vector<float> scratch(static_cast<std::size_t>(winograd_scratch_floats(layer, input.in.pixel_step)));
        set.winograd_rows(layer, input.in, out.data(), out.data() + width * layer.out_stride, layer.out_stride,
                          width, scratch.data());
        std::vector<float> expected = row_of(portable_conv_kernels(), layer, input.in, width);
        conv_input lower = input.in;
        lower.data += stride * input.in.row_step;
        const std::vector<float> second = row_of(portable_conv_kernels(), layer, lower, width);
        expected.insert(expected.end(), second.begin(), second.end());
        if (!near(out, expected, 1e-4 * std::sqrt(25.0 * 16)))
            return false;
    }
    return true;
}

bool single_channel_agrees(const conv_kernels& set, fixed_values& values)
{
    // 13 channels are stored as 16 floats per pixel, so the kernel must step by the stored width
    // and not by the channel count.
    const conv_layer layer = fixed_layer(13, 1, 3, 1, false, values);
    const long width = 30;
    const fixed_input input = fixed_pixels(4, width + 2, 13, values);
    std::vector<float> out(static_cast<std::size_t>(2 * width), 0.0f);
    set.single_channel_rows(layer, input.in, out.data(), out.data() + width, 1, width);
    std::vector<float> expected = row_of(set, layer, input.in, width);
    conv_input lower = input.in;
    lower.data += input.in.row_step;
    const std::vector<float> second = row_of(set, layer, lower, width);
    expected.insert(expected.end(), second.begin(), second.end());
    // The same bits as the set's own row, which is within rounding of the
    // portable one.
    return std::memcmp(out.data(), expected.data(), out.size() * sizeof(float)) == 0 &&
           near(expected, [&] {
               std::vector<float> portable = row_of(portable_conv_kernels(), layer, input.in, width);
               const std::vector<float> below = row_of(portable_conv_kernels(), layer, lower, width);
               portable.insert(portable.end(), below.begin(), below.end());
               return portable;
           }(), 1e-4 * std::sqrt(9.0 * 13));
}

bool bilinear_agrees(const conv_kernels& set, fixed_values& values)
{
    // 19 columns in blocks of eight (the arrays hold whole blocks), their
    // lefts spread over 25 input columns, 16 readable floats beyond the last.
    const long count = 19, blocks = 24;
    std::vector<float> top(64), bottom(64), lr(blocks), inv_lr(blocks);
    std::vector<int> left(blocks), offsets(blocks);
    for (auto* v : {&top, &bottom})
        for (float& x : *v)
            x = values.next() * 100;
    for (long c = 0; c < blocks; ++c) {
        // Every third column skips an input column: lefts run 0, 1, 2, 4, 5, 6, 8. Within a block
        // of eight the offset reaches at most 10 (column 15: 20 - 10), below the 15 at which
        // input_pyramid falls back to the portable kernel.
        left[c] = static_cast<int>(c + c / 3);
        lr[c] = std::fabs(values.next());
        inv_lr[c] = 1 - lr[c];
    }
    for (long c = 0; c < blocks; ++c)
        offsets[c] = left[c] - left[c / 8 * 8];
    const bilinear_columns columns{top.data(), bottom.data(), left.data(), offsets.data(),
                                   lr.data(),  inv_lr.data(), 0.3f,        0.7f,
                                   count};
    std::vector<float> got(blocks, 0.0f), expected(blocks, 0.0f);
    set.bilinear(columns, got.data());
    portable_bilinear_rows(columns, expected.data());
    // All 24 floats are compared, not just the 19 asked for, so a stray write past the count that
    // the portable kernel does not match fails too.
    return std::memcmp(got.data(), expected.data(), got.size() * sizeof(float)) == 0;
}

}  // namespace

// The two optional kernels are checked only when their pointers are set, while row and bilinear
// are called regardless and must not be null. The first failure ends the run.
bool agrees_with_portable(const conv_kernels& set)
{
    fixed_values values;
    return rows_agree(set, values) && (!set.winograd_rows || winograd_agrees(set, values)) &&
           (!set.single_channel_rows || single_channel_agrees(set, values)) && bilinear_agrees(set, values);
}

}  // namespace velmar
