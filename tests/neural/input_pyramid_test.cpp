// The net's input made rows at a time against dlib's input layer: every
// value the same bits as its tensor's, whatever rows are asked for in
// whatever order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include <dlib/dnn.h>

#include "imageio/load_image.h"
#include "neural/conv_kernels.h"
#include "neural/face_net.h"
#include "neural/face_net_run.h"
#include "neural/input_pyramid.h"

namespace {

const std::string model_path = std::string(VELMAR_DLIB_MODELS_DIR) + "/mmod_human_face_detector.dat";

// dlib's tensor for `image` with `net`'s input settings.
dlib::resizable_tensor dlib_input(const velmar::face_net& net, const dlib::matrix<dlib::rgb_pixel>& image)
{
    dlib::input_rgb_image_pyramid<dlib::pyramid_down<6>> layer(net.avg_red, net.avg_green, net.avg_blue);
    layer.set_pyramid_padding(net.pyramid_padding);
    layer.set_pyramid_outer_padding(net.pyramid_outer_padding);
    dlib::resizable_tensor tensor;
    layer.to_tensor(&image, &image + 1, tensor);
    return tensor;
}

// How many values of rows [first, first + count) differ in their bits.
long differing(const dlib::tensor& expected, const std::vector<float>& rows, long first, long count, long plane)
{
    long wrong = 0;
    for (long c = 0; c < 3; ++c)
        for (long y = 0; y < count; ++y) {
            const float* want = expected.host() + (c * expected.nr() + first + y) * expected.nc();
            const float* got = rows.data() + c * plane + y * expected.nc();
            wrong += std::memcmp(want, got, sizeof(float) * static_cast<std::size_t>(expected.nc())) != 0;
        }
    return wrong;
}

TEST(input_pyramid, rows_are_dlibs_tensor_bit_for_bit)
{
    const velmar::face_net net = velmar::load_face_net(model_path);
    dlib::array2d<dlib::rgb_pixel> loaded;
    velmar::load_image(loaded, std::string(VELMAR_SAMPLES_DIR) + "/2008_002470.jpg");
    // Sizes whose rows end in the four-column loop and in the one-column
    // tail, a photo of many levels, a strip, and one too small for a second
    // level. (Below about 20 rows dlib's layout puts the photo above the
    // tensor's first row; the net's output is empty there.)
    for (const auto& [rows, cols] :
         {std::pair{375L, 500L}, {301L, 457L}, {1203L, 1601L}, {61L, 83L}, {24L, 700L}, {25L, 26L}}) {
        SCOPED_TRACE(std::to_string(cols) + "x" + std::to_string(rows));
        dlib::matrix<dlib::rgb_pixel> image(rows, cols);
        dlib::resize_image(loaded, image);
        dlib::resizable_tensor expected = dlib_input(net, image);
        // The interpolation of every instruction set this processor runs,
        // each forced in turn.
        for (const velmar::conv_kernels* kernels : velmar::available_conv_kernels()) {
            SCOPED_TRACE(kernels->name);
            std::vector<float> kept(7);  // memory of another photo's
            const velmar::input_pyramid pyramid(net, image, kept, 2, nullptr, kernels->bilinear);
            ASSERT_EQ(pyramid.rows(), expected.nr());
            ASSERT_EQ(pyramid.cols(), expected.nc());
            EXPECT_EQ(pyramid.tiles(), expected.annotation().get<std::vector<dlib::rectangle>>());
            EXPECT_EQ(kept.size(), velmar::input_pyramid::kept_size(net, rows, cols));
            ASSERT_GT(pyramid.rows(), 0);
            for (const dlib::rectangle& tile : pyramid.tiles())
                ASSERT_TRUE(dlib::rectangle(expected.nc(), expected.nr()).contains(tile)) << tile;

            velmar::pyramid_rows memory;
            pyramid.begin(memory);
            // Down the image in bands that overlap, as the net asks for them.
            const long band = 37;
            for (long first = 0; first < pyramid.rows(); first += band - 5) {
                const long count = std::min(band, pyramid.rows() - first);
                std::vector<float> out(static_cast<std::size_t>(3 * band * pyramid.cols()), -1.0f);
                pyramid.rows(first, count, out.data(), band * pyramid.cols(), memory);
                ASSERT_EQ(differing(expected, out, first, count, band * pyramid.cols()), 0) << "rows from " << first;
            }
            // And anywhere, in any order, with the same memory.
            std::mt19937 random(7);
            for (int i = 0; i < 20; ++i) {
                const long first = std::uniform_int_distribution<long>(0, pyramid.rows() - 1)(random);
                const long count = std::uniform_int_distribution<long>(1, std::min(9L, pyramid.rows() - first))(random);
                std::vector<float> out(static_cast<std::size_t>(3 * count * pyramid.cols()));
                pyramid.rows(first, count, out.data(), count * pyramid.cols(), memory);
                ASSERT_EQ(differing(expected, out, first, count, count * pyramid.cols()), 0) << "rows from " << first;
            }
        }
    }
}

}  // namespace

namespace {

// Photos a few pixels high: dlib's own layout places them partly above its
// tensor's first row, and its input layer writes before its memory. Ours
// stays within the tiled image and gives no scores.
TEST(input_pyramid, photos_too_small_for_the_net_give_no_scores)
{
    const velmar::face_net net = velmar::load_face_net(model_path);
    for (const auto& [rows, cols] : {std::pair{1L, 1L}, {5L, 7L}, {3L, 640L}}) {
        SCOPED_TRACE(std::to_string(cols) + "x" + std::to_string(rows));
        dlib::matrix<dlib::rgb_pixel> image(rows, cols);
        image = dlib::rgb_pixel(200, 120, 40);
        std::vector<float> kept;
        const velmar::input_pyramid pyramid(net, image, kept, 1);
        velmar::pyramid_rows memory;
        pyramid.begin(memory);
        std::vector<float> out(static_cast<std::size_t>(3 * pyramid.rows() * pyramid.cols()));
        pyramid.rows(0, pyramid.rows(), out.data(), pyramid.rows() * pyramid.cols(), memory);
        // What of the photo lies inside shows.
        EXPECT_LT(std::count(out.begin(), out.end(), 0.0f), static_cast<long>(out.size()));
        const velmar::net_scores scores = velmar::run_face_net(net, image, velmar::portable_conv_kernels(), 1);
        EXPECT_EQ(scores.rows * scores.cols, 0);
    }
}

// Photos some twenty pixels high, which dlib's layout tiles with a level
// over part of the one before it (as a search at --min-face 160 makes of a
// 40-pixel photo): each row is written within its line, the later level
// covering the earlier, and the net runs on every kernel set and team.
TEST(input_pyramid, overlapping_tiles_stay_within_their_rows)
{
    const velmar::face_net net = velmar::load_face_net(model_path);
    for (const auto& [rows, cols] : {std::pair{20L, 20L}, {18L, 18L}, {21L, 22L}, {19L, 20L}}) {
        SCOPED_TRACE(std::to_string(cols) + "x" + std::to_string(rows));
        dlib::matrix<dlib::rgb_pixel> image(rows, cols);
        for (long r = 0; r < rows; ++r)
            for (long c = 0; c < cols; ++c)
                image(r, c) = dlib::rgb_pixel(static_cast<unsigned char>(7 * r + 3 * c), 120,
                                              static_cast<unsigned char>(200 - 5 * c));
        std::vector<float> kept;
        const velmar::input_pyramid pyramid(net, image, kept, 1);
        const auto& tiles = pyramid.tiles();
        bool overlap = false;
        for (std::size_t a = 0; a < tiles.size(); ++a)
            for (std::size_t b = a + 1; b < tiles.size(); ++b)
                overlap = overlap || !tiles[a].intersect(tiles[b]).is_empty();
        ASSERT_TRUE(overlap) << "the layout of this size has no overlapping tiles";

        velmar::pyramid_rows memory;
        pyramid.begin(memory);
        const long plane = pyramid.rows() * pyramid.cols();
        std::vector<float> out(static_cast<std::size_t>(3 * plane + 64), -7.0f);
        pyramid.rows(0, pyramid.rows(), out.data(), plane, memory);
        EXPECT_TRUE(std::all_of(out.end() - 64, out.end(), [](float v) { return v == -7.0f; }));
        // Where tiles overlap, the later level's row shows.
        for (std::size_t k = 1; k < tiles.size(); ++k)
            if (!tiles[k - 1].intersect(tiles[k]).is_empty()) {
                const dlib::rectangle both = tiles[k - 1].intersect(tiles[k]);
                std::vector<float> alone(static_cast<std::size_t>(3 * plane), 0.0f);
                velmar::pyramid_rows fresh;
                pyramid.begin(fresh);
                pyramid.rows(both.top(), 1, alone.data(), plane, fresh);
                EXPECT_EQ(alone[static_cast<std::size_t>(both.left())],
                          out[static_cast<std::size_t>(both.top() * pyramid.cols() + both.left())]);
            }

        const auto one = velmar::run_face_net(net, image, velmar::portable_conv_kernels(), 1);
        ASSERT_GT(one.scores.size(), 0u);
        for (const velmar::conv_kernels* kernels : velmar::available_conv_kernels()) {
            SCOPED_TRACE(kernels->name);
            const auto scores = velmar::run_face_net(net, image, *kernels, 1);
            ASSERT_EQ(scores.scores.size(), one.scores.size());
            for (std::size_t i = 0; i < scores.scores.size(); ++i)
                ASSERT_NEAR(scores.scores[i], one.scores[i], 1e-4);
            EXPECT_EQ(velmar::run_face_net(net, image, *kernels, 3).scores, scores.scores);
        }
    }
}

}  // namespace
