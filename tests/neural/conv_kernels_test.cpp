// Every kernel set against the convolution as conv_layer defines it, on
// random layers and inputs of every shape the two nets use and a few more.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>

#include "neural/conv_kernels.h"
#include "neural/face_net.h"
#include "neural/kernel_check.h"
#include "neural/winograd.h"
#include "tests/support/said_by.h"
#include "wide_vectors.h"

namespace {

struct shape {
    int in_channels, out_channels, size, stride;
    bool relu, planar;  // planar: channel planes (as the input tensor), else channels-last
    // Counts output columns, not input ones. The test derives the input's width from it: 13
    // columns at stride 2 with size 5 need 12 * 2 + 5 = 29.
    long width;
};

velmar::conv_layer random_layer(const shape& s, std::mt19937& rng)
{
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    velmar::conv_layer layer;
    layer.in_channels = s.in_channels;
    layer.out_channels = s.out_channels;
    // Several output channels are padded to a multiple of 8, so 45 become 48, while a single
    // channel stays unpadded.
    layer.out_stride = s.out_channels == 1 ? 1 : (s.out_channels + 7) / 8 * 8;
    layer.size = s.size;
    layer.stride = s.stride;
    layer.relu = s.relu;
    // Everything starts at zero and only real channels are filled below, so the padding channels
    // keep zero weights and bias and their expected output is 0.
    layer.weights.assign(static_cast<std::size_t>(s.size * s.size * s.in_channels * layer.out_stride), 0.0f);
    layer.bias.assign(static_cast<std::size_t>(layer.out_stride), 0.0f);
    // The output channel varies fastest, then the input channel, the kernel column and the kernel
    // row. The expected sum in the test indexes the weights in the same order.
    for (int ky = 0; ky < s.size; ++ky)
        for (int kx = 0; kx < s.size; ++kx)
            for (int ci = 0; ci < s.in_channels; ++ci)
                for (int co = 0; co < s.out_channels; ++co)
                    layer.weights[static_cast<std::size_t>(((ky * s.size + kx) * s.in_channels + ci) *
                                                           layer.out_stride + co)] = value(rng);
    for (int co = 0; co < s.out_channels; ++co)
        layer.bias[static_cast<std::size_t>(co)] = value(rng);
    return layer;
}

// ensures: returns `rows` rows of `cols` channels-last pixels of
//          `channels` random values, each pixel padded to a multiple of 8
//          with zeros, as the engine's maps are.
std::vector<float> random_pixels(long rows, long cols, long channels, std::mt19937& rng)
{
    const long stored = (channels + 7) / 8 * 8;
    std::vector<float> data(static_cast<std::size_t>(rows * cols * stored), 0.0f);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    for (long y = 0; y < rows; ++y)
        for (long x = 0; x < cols; ++x)
            for (long c = 0; c < channels; ++c)
                data[static_cast<std::size_t>((y * cols + x) * stored + c)] = value(rng);
    return data;
}

// ensures: returns the sixteen-lane set of the shared loops and every set
//          this processor runs that has `entry` (each forced in turn).
template <typename Entry>
std::vector<const velmar::conv_kernels*> sets_with(Entry velmar::conv_kernels::*entry)
{
    std::vector<const velmar::conv_kernels*> sets = {&wide_vector_kernels()};
    for (const velmar::conv_kernels* kernels : velmar::available_conv_kernels())
        if (kernels->*entry)
            sets.push_back(kernels);
    return sets;
}

class conv_kernels_shapes : public testing::TestWithParam<shape> {};

TEST_P(conv_kernels_shapes, compute_the_layer)
{
    const shape s = GetParam();
    std::mt19937 rng(1234);
    const velmar::conv_layer layer = random_layer(s, rng);
    // The input: `size` rows, enough columns, channel count padded as the
    // engine's buffers are (to out_stride-like multiples of 8) when channels-last.
    const long cols = (s.width - 1) * s.stride + s.size;
    const long rows = s.size;
    const long stored = s.planar ? s.in_channels : (s.in_channels + 7) / 8 * 8;
    std::vector<float> data(static_cast<std::size_t>(rows * cols * stored), 0.0f);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    velmar::conv_input in{data.data(), 0, 0, 0};
    if (s.planar)
        in = {data.data(), rows * cols, cols, 1};
    else
        in = {data.data(), 1, cols * stored, stored};
    for (long y = 0; y < rows; ++y)
        for (long x = 0; x < cols; ++x)
            for (long c = 0; c < s.in_channels; ++c)
                data[static_cast<std::size_t>(c * in.channel_step + y * in.row_step + x * in.pixel_step)] =
                    value(rng);

    // Every instruction set this processor runs, each forced in turn, and the
    // shared loops at the AVX-512 unit's width.
    for (const velmar::conv_kernels* kernels : sets_with(&velmar::conv_kernels::row)) {
        SCOPED_TRACE(kernels->name);
        const long out_step = layer.out_stride + 3;  // not packed: the step must be honoured
        std::vector<float> out(static_cast<std::size_t>(s.width * out_step), -99.0f);
        kernels->row(layer, in, out.data(), out_step, s.width);
        for (long x = 0; x < s.width; ++x)
            for (int co = 0; co < layer.out_stride; ++co) {
                double expected = layer.bias[static_cast<std::size_t>(co)];
                for (int ky = 0; ky < s.size; ++ky)
                    for (int kx = 0; kx < s.size; ++kx)
                        for (int ci = 0; ci < s.in_channels; ++ci)
                            expected += double(layer.weights[static_cast<std::size_t>(
                                            ((ky * s.size + kx) * s.in_channels + ci) * layer.out_stride + co)]) *
                                        data[static_cast<std::size_t>(ci * in.channel_step + ky * in.row_step +
                                                                      (x * s.stride + kx) * in.pixel_step)];
                if (s.relu && expected < 0)
                    expected = 0;
                ASSERT_NEAR(out[static_cast<std::size_t>(x * out_step + co)], expected,
                            1e-4 * std::sqrt(double(s.size * s.size * s.in_channels)))
                    << "column " << x << " channel " << co;
            }
        for (long x = 0; x < s.width; ++x)
            for (long pad = layer.out_stride; pad < out_step; ++pad)
                ASSERT_EQ(out[static_cast<std::size_t>(x * out_step + pad)], -99.0f);
    }
}

INSTANTIATE_TEST_SUITE_P(
    layers, conv_kernels_shapes,
    testing::Values(shape{3, 16, 5, 2, true, true, 13},     // the first layer, on channel planes
                    shape{16, 32, 5, 2, true, false, 7},
                    shape{32, 32, 5, 2, true, false, 4},
                    shape{32, 45, 5, 1, true, false, 9},
                    shape{45, 45, 5, 1, false, false, 3},
                    shape{45, 1, 9, 1, false, false, 5},   // the output layer
                    shape{45, 1, 9, 1, true, false, 29},   // the same, in groups of twelve and five more
                    shape{13, 1, 3, 2, false, false, 35},  // padded channels, stride 2, eleven more
                    shape{5, 1, 3, 1, true, false, 12},    // a pixel of half a sixteen-float vector
                    shape{45, 1, 3, 1, true, true, 4},     // one channel from planes
                    shape{3, 32, 7, 2, true, false, 8},     // the recognition net's stem
                    shape{32, 64, 3, 2, true, false, 17},   // its blocks' widths
                    shape{64, 128, 3, 1, false, false, 8},
                    shape{256, 256, 3, 1, true, false, 4},
                    shape{5, 8, 3, 1, true, false, 1},
                    shape{7, 24, 1, 3, false, false, 6}),
    [](const testing::TestParamInfo<shape>& info) {
        const shape& s = info.param;
        return std::to_string(s.in_channels) + "to" + std::to_string(s.out_channels) + "_size" +
               std::to_string(s.size) + "_stride" + std::to_string(s.stride) +
               (s.planar ? "_planes" : "") + "_" + std::to_string(info.index);
    });  // a width no kernel knows

}  // namespace

namespace {

// Two rows at once by Winograd's transforms, stride 1 and 2, for every set
// that has them and for the loops at the AVX-512 unit's width: within
// float rounding of the convolution, the output step honoured. The widths
// cover one group of tiles and more, a group's remainder, an odd last
// column and a single one; 40 channels (five vectors of eight, two and a
// half of sixteen) and 20 input channels (not whole vectors of sixteen) go
// to the row kernel.
struct pair_shape {
    int in_channels, out_channels, stride;
    bool relu;
    long width;
};

class winograd_pairs : public testing::TestWithParam<pair_shape> {};

TEST_P(winograd_pairs, compute_two_rows_of_the_layer)
{
    const pair_shape p = GetParam();
    std::mt19937 rng(99);
    velmar::conv_layer layer =
        random_layer({p.in_channels, p.out_channels, 5, p.stride, p.relu, false, p.width}, rng);
    layer.padding = p.stride == 1 ? 2 : 0;
    ASSERT_TRUE(velmar::winograd_fits(layer));
    layer.winograd = velmar::winograd_weights(layer);
    const long cols = (p.width - 1) * p.stride + 5, rows = 5 + p.stride;
    const long stored = (p.in_channels + 7) / 8 * 8;
    const std::vector<float> data = random_pixels(rows, cols, p.in_channels, rng);
    const velmar::conv_input in{data.data(), 1, cols * stored, stored};

    for (const velmar::conv_kernels* kernels : sets_with(&velmar::conv_kernels::winograd_rows)) {
        SCOPED_TRACE(kernels->name);
        const long out_step = layer.out_stride + 3;
        std::vector<float> out(static_cast<std::size_t>(2 * p.width * out_step), -99.0f);
        std::vector<float> scratch(static_cast<std::size_t>(velmar::winograd_scratch_floats(layer, stored)));
        kernels->winograd_rows(layer, in, out.data(), out.data() + p.width * out_step, out_step, p.width,
                               scratch.data());
        for (long y = 0; y < 2; ++y)
            for (long x = 0; x < p.width; ++x) {
                const float* got = out.data() + (y * p.width + x) * out_step;
                for (int co = 0; co < layer.out_stride; ++co) {
                    double expected = layer.bias[static_cast<std::size_t>(co)];
                    for (int ky = 0; ky < 5; ++ky)
                        for (int kx = 0; kx < 5; ++kx)
                            for (int ci = 0; ci < p.in_channels; ++ci)
                                expected += double(layer.weights[static_cast<std::size_t>(
                                                ((ky * 5 + kx) * p.in_channels + ci) * layer.out_stride + co)]) *
                                            data[static_cast<std::size_t>(
                                                ((y * p.stride + ky) * cols + x * p.stride + kx) * stored + ci)];
                    if (p.relu && expected < 0)
                        expected = 0;
                    ASSERT_NEAR(got[co], expected, 1e-4 * std::sqrt(25.0 * p.in_channels))
                        << "row " << y << " column " << x << " channel " << co;
                }
                for (long pad = layer.out_stride; pad < out_step; ++pad)
                    ASSERT_EQ(got[pad], -99.0f);
            }
    }
}

INSTANTIATE_TEST_SUITE_P(
    layers, winograd_pairs,
    testing::Values(pair_shape{32, 45, 1, true, 37}, pair_shape{45, 45, 1, false, 70}, pair_shape{45, 45, 1, true, 2},
                    pair_shape{45, 45, 1, true, 1}, pair_shape{13, 16, 1, true, 9}, pair_shape{20, 40, 1, false, 5},
                    pair_shape{16, 32, 2, true, 37}, pair_shape{32, 32, 2, false, 40}, pair_shape{32, 32, 2, true, 3},
                    pair_shape{16, 32, 2, true, 1}, pair_shape{45, 48, 2, true, 18}),
    [](const testing::TestParamInfo<pair_shape>& info) {
        return std::to_string(info.param.in_channels) + "to" + std::to_string(info.param.out_channels) + "_stride" +
               std::to_string(info.param.stride) + "_width" + std::to_string(info.param.width);
    });

}  // namespace

namespace {

// Two rows of a single output channel at once, for every set that has it
// and for the loops at the AVX-512 unit's width: each row the same bits as
// row() makes it alone, and within float rounding of the convolution. The
// shapes: the face net's scores (whole groups of columns and the rest), a
// stride of 2, and a pixel the wide loops do not take (the row kernel's).
TEST(single_channel_rows, give_each_row_the_bits_of_the_row_kernel)
{
    for (const shape& s : {shape{45, 1, 9, 1, false, false, 29}, shape{13, 1, 3, 2, true, false, 35},
                           shape{5, 1, 3, 1, false, false, 7}}) {
        SCOPED_TRACE(std::to_string(s.in_channels) + " channels, " + std::to_string(s.width) + " columns");
        std::mt19937 rng(7);
        const velmar::conv_layer layer = random_layer(s, rng);
        const long cols = (s.width - 1) * s.stride + s.size, rows = s.size + s.stride;
        const long stored = (s.in_channels + 7) / 8 * 8;
        const std::vector<float> data = random_pixels(rows, cols, s.in_channels, rng);
        const velmar::conv_input in{data.data(), 1, cols * stored, stored};
        const velmar::conv_input below{data.data() + s.stride * in.row_step, 1, in.row_step, stored};

        for (const velmar::conv_kernels* kernels : sets_with(&velmar::conv_kernels::single_channel_rows)) {
            SCOPED_TRACE(kernels->name);
            const long out_step = 3;
            std::vector<float> pair(static_cast<std::size_t>(2 * s.width * out_step), -99.0f);
            std::vector<float> alone = pair;
            kernels->single_channel_rows(layer, in, pair.data(), pair.data() + s.width * out_step, out_step,
                                         s.width);
            kernels->row(layer, in, alone.data(), out_step, s.width);
            kernels->row(layer, below, alone.data() + s.width * out_step, out_step, s.width);
            for (long y = 0; y < 2; ++y)
                for (long x = 0; x < s.width; ++x) {
                    const std::size_t at = static_cast<std::size_t>((y * s.width + x) * out_step);
                    ASSERT_EQ(pair[at], alone[at]) << "row " << y << " column " << x;
                    double expected = layer.bias[0];
                    for (int ky = 0; ky < s.size; ++ky)
                        for (int kx = 0; kx < s.size; ++kx)
                            for (int ci = 0; ci < s.in_channels; ++ci)
                                expected += double(layer.weights[static_cast<std::size_t>(
                                                ((ky * s.size + kx) * s.in_channels + ci) * layer.out_stride)]) *
                                            data[static_cast<std::size_t>(
                                                ((y * s.stride + ky) * cols + x * s.stride + kx) * stored + ci)];
                    if (s.relu && expected < 0)
                        expected = 0;
                    ASSERT_NEAR(pair[at], expected, 1e-4 * std::sqrt(double(s.size * s.size * s.in_channels)));
                    ASSERT_EQ(pair[at + 1], -99.0f);
                    ASSERT_EQ(pair[at + 2], -99.0f);
                }
        }
    }
}

}  // namespace

namespace {

// A row kernel that is off by a little: the portable one, then one value
// changed.
void off_by_a_little(const velmar::conv_layer& layer, const velmar::conv_input& in, float* out, long out_step,
                     long width)
{
    velmar::portable_conv_kernels().row(layer, in, out, out_step, width);
    out[width / 2 * out_step + 1] += 0.01f;
}

// Each set this processor runs, forced in turn, passes the check the
// process makes before its first use; one that computes something else
// gives way to the set before it, said once.
TEST(kernel_check, every_set_here_agrees_and_one_that_does_not_gives_way_saying_so)
{
    for (const velmar::conv_kernels* set : velmar::available_conv_kernels())
        EXPECT_TRUE(velmar::agrees_with_portable(*set)) << set->name;

    const std::vector<const velmar::conv_kernels*> here = velmar::available_conv_kernels();
    velmar::conv_kernels wrong_rows = *here.back();
    wrong_rows.row = off_by_a_little;
    wrong_rows.name = "wrong rows";
    EXPECT_FALSE(velmar::agrees_with_portable(wrong_rows));
    velmar::conv_kernels wrong_pyramid = *here.back();
    wrong_pyramid.bilinear = [](const velmar::bilinear_columns& in, float* out) {
        velmar::portable_bilinear_rows(in, out);
        out[in.count - 1] = std::nextafter(out[in.count - 1], 1e9f);
    };
    wrong_pyramid.name = "wrong pyramid";
    EXPECT_FALSE(velmar::agrees_with_portable(wrong_pyramid));

    std::vector<const velmar::conv_kernels*> sets = here;
    sets.push_back(&wrong_rows);
    sets.push_back(&wrong_pyramid);
    const velmar::conv_kernels* chosen = nullptr;
    const std::string said = said_by([&](std::FILE* out) {
        chosen = &velmar::first_agreeing_kernels(sets, nullptr, velmar::agrees_with_portable, out);
    });
    EXPECT_EQ(chosen, here.back());
    EXPECT_EQ(said, "velmar: the wrong pyramid kernels disagree with the portable ones on this processor; using " +
                        std::string(here.back()->name) + "\n" +
                        "velmar: the wrong rows kernels disagree with the portable ones on this processor; using " +
                        here.back()->name + "\n");

    // A set named by the environment is taken when it agrees, passed over
    // when it does not; the portable set is never checked.
    int checked = 0;
    const auto counting = [&](const velmar::conv_kernels& set) {
        ++checked;
        return velmar::agrees_with_portable(set);
    };
    EXPECT_EQ(&velmar::first_agreeing_kernels(sets, here.front()->name, counting, stdout), here.front());
    EXPECT_EQ(checked, 0);
    const std::string named = said_by([&](std::FILE* out) {
        chosen = &velmar::first_agreeing_kernels(sets, "wrong rows", velmar::agrees_with_portable, out);
    });
    EXPECT_EQ(chosen, here.back());
    EXPECT_NE(named.find("the wrong rows kernels disagree"), std::string::npos) << named;
}

}  // namespace
