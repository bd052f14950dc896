// The YuNet search's resized rows against the mix written out plainly, bit
// for bit: shrunk, enlarged and kept, sides of one pixel, row and byte
// counts that leave tails, rows asked for out of order and by a team.
#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>
#include <omp.h>

#include "detection/bilinear_rows.h"

namespace {

// One row as the header states it, value by value.
std::vector<float> plain_row(const dlib::array2d<dlib::rgb_pixel>& image, long rows, long cols, long y)
{
    const double x_scale = (image.nc() - 1) / static_cast<double>(std::max(cols - 1, 1L));
    const double y_scale = (image.nr() - 1) / static_cast<double>(std::max(rows - 1, 1L));
    const double sy = y * y_scale;
    const long top = std::min(static_cast<long>(sy), image.nr() - 1);
    const long bottom = std::min(top + 1, image.nr() - 1);
    const float down = static_cast<float>(sy - top);
    std::vector<float> out(static_cast<std::size_t>(3 * cols));
    for (long c = 0; c < cols; ++c) {
        const double x = c * x_scale;
        const long l = std::min(static_cast<long>(x), image.nc() - 1), r = std::min(l + 1, image.nc() - 1);
        const float a = static_cast<float>(x - l);
        const auto mix = [&](unsigned char tl, unsigned char tr, unsigned char bl, unsigned char br) {
            const float t = tl + a * (tr - tl), b = bl + a * (br - bl);
            return std::floor(t + down * (b - t) + 0.5f);
        };
        const dlib::rgb_pixel p = image[top][l], q = image[top][r], u = image[bottom][l], v = image[bottom][r];
        out[static_cast<std::size_t>(3 * c)] = mix(p.blue, q.blue, u.blue, v.blue);
        out[static_cast<std::size_t>(3 * c + 1)] = mix(p.green, q.green, u.green, v.green);
        out[static_cast<std::size_t>(3 * c + 2)] = mix(p.red, q.red, u.red, v.red);
    }
    return out;
}

dlib::array2d<dlib::rgb_pixel> noise(long nr, long nc, unsigned seed)
{
    std::mt19937 random(seed);
    dlib::array2d<dlib::rgb_pixel> image(nr, nc);
    for (long r = 0; r < nr; ++r)
        for (long c = 0; c < nc; ++c)
            image[r][c] = dlib::rgb_pixel(random() & 255, random() & 255, random() & 255);
    return image;
}

TEST(BilinearRows, EveryRowIsThePlainMixBitForBit)
{
    struct size_case {
        long nr, nc, rows, cols;
    };
    // Shrunk (as the default search), enlarged (small faces), kept, sides
    // of one pixel, and widths whose bytes (3 nc) and values (3 cols) leave
    // tails of the vector loops.
    for (const size_case s : {size_case{37, 53, 22, 32}, size_case{10, 7, 20, 14}, size_case{9, 11, 9, 11},
                              size_case{1, 1, 3, 5}, size_case{1, 29, 1, 13}, size_case{23, 1, 7, 1},
                              size_case{64, 101, 39, 61}, size_case{5, 6, 2, 3}}) {
        SCOPED_TRACE(testing::Message() << s.nr << "x" << s.nc << " to " << s.rows << "x" << s.cols);
        const auto image = noise(s.nr, s.nc, static_cast<unsigned>(s.nr * 1000 + s.nc));
        velmar::bilinear_rows resized(image, s.rows, s.cols, 1);
        // In order, then backwards, then every other row: each photo row
        // mixed across is kept for the next but never stale.
        std::vector<long> order;
        for (long y = 0; y < s.rows; ++y)
            order.push_back(y);
        for (long y = s.rows - 1; y >= 0; --y)
            order.push_back(y);
        for (long y = 0; y < s.rows; y += 2)
            order.push_back(y);
        for (const long y : order) {
            std::vector<float> ours(static_cast<std::size_t>(3 * s.cols + 2), -7.0f);
            resized.row(y, ours.data());
            const std::vector<float> plain = plain_row(image, s.rows, s.cols, y);
            for (std::size_t i = 0; i < plain.size(); ++i)
                ASSERT_EQ(ours[i], plain[i]) << "row " << y << ", value " << i;
            EXPECT_EQ(ours[plain.size()], -7.0f) << "row " << y << ": written beyond its values";
            EXPECT_EQ(ours[plain.size() + 1], -7.0f);
        }
    }
}

TEST(BilinearRows, ATeamGetsTheSameRows)
{
    const long rows = 45, cols = 67;
    const auto image = noise(80, 111, 7);
    velmar::bilinear_rows resized(image, rows, cols, 3);
    std::vector<std::vector<float>> made(static_cast<std::size_t>(rows),
                                         std::vector<float>(static_cast<std::size_t>(3 * cols)));
#pragma omp parallel for num_threads(3) schedule(dynamic, 2)
    for (long y = 0; y < rows; ++y)
        resized.row(y, made[static_cast<std::size_t>(y)].data());
    for (long y = 0; y < rows; ++y)
        EXPECT_EQ(made[static_cast<std::size_t>(y)], plain_row(image, rows, cols, y)) << "row " << y;
}

}  // namespace
