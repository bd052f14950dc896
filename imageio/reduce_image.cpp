/*
 * Shrinks an image by averaging: each input pixel belongs to exactly one output cell, and a cell's
 * value is the rounded mean of its pixels. reduced_extent fixes the output size, and both
 * reduce_image overloads hand rows of plain bytes to reduce_rows, which needs memory for just one
 * row of sums.
 */
#include "reduce_image.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace velmar {

namespace {

// The cell means of `channels` interleaved channels, `in` rows of `width`
// values each given by row(r), into `out` rows given by out_row(r).
template <typename Row, typename OutRow>
void reduce_rows(long width, long height, int channels, reduced_size size, Row row, OutRow out_row)
{
    std::vector<long> cell_of_column(static_cast<std::size_t>(width));
    std::vector<std::uint32_t> columns_per_cell(static_cast<std::size_t>(size.width), 0);
    // Integer division spreads the columns evenly and keeps each index below size.width. Five
    // columns into two cells give 0, 0, 0, 1, 1, so the cells hold 3 and 2 columns.
    for (long c = 0; c < width; ++c) {
        cell_of_column[static_cast<std::size_t>(c)] = c * size.width / width;
        ++columns_per_cell[static_cast<std::size_t>(c * size.width / width)];
    }
    const std::size_t values = static_cast<std::size_t>(size.width * channels);
    std::vector<std::uint64_t> sums(values);
    long r = 0;
    for (long cell_row = 0; cell_row < size.height; ++cell_row) {
        std::fill(sums.begin(), sums.end(), 0);
        std::uint64_t rows = 0;
        // r carries on from one cell row to the next, so each input row is read once and in order.
        // The loop stops at the first row of the next cell: five rows into two cells are taken as
        // rows 0 to 2 and 3 to 4.
        for (; r < height && r * size.height / height == cell_row; ++r, ++rows) {
            const unsigned char* p = row(r);
            for (long c = 0; c < width; ++c, p += channels) {
                std::uint64_t* s = &sums[static_cast<std::size_t>(cell_of_column[static_cast<std::size_t>(c)] * channels)];
                for (int k = 0; k < channels; ++k)
                    s[k] += p[k];
            }
        }
        unsigned char* out = out_row(cell_row);
        for (long cell = 0; cell < size.width; ++cell) {
            // With a factor above 1 some cells receive no pixels; the minimum of 1 avoids dividing
            // by zero and such cells become 0.
            const std::uint64_t n = std::max<std::uint64_t>(rows * columns_per_cell[static_cast<std::size_t>(cell)], 1);
            for (int k = 0; k < channels; ++k) {
                const std::size_t i = static_cast<std::size_t>(cell * channels + k);
                // Adding half of n rounds to nearest, halves upwards: a sum of 7 over 2 pixels
                // gives 8 / 2 = 4. A mean of 255 stays 255, so the cast loses nothing.
                out[i] = static_cast<unsigned char>((sums[i] + n / 2) / n);
            }
        }
    }
}

}  // namespace

// lround rounds halves away from zero, and neither side falls below 1. With factor 0.25, an image
// of 1 x 10 becomes 1 x 3.
reduced_size reduced_extent(long width, long height, double factor)
{
    return {std::max(1L, std::lround(factor * static_cast<double>(width))),
            std::max(1L, std::lround(factor * static_cast<double>(height)))};
}

void reduce_image(const dlib::array2d<unsigned char>& in, double factor, dlib::array2d<unsigned char>& out)
{
    const reduced_size size = reduced_extent(in.nc(), in.nr(), factor);
    // set_size takes rows first. `out` must be a different array from `in`, because it is resized
    // before `in` is read.
    out.set_size(size.height, size.width);
    reduce_rows(
        in.nc(), in.nr(), 1, size, [&](long r) { return &in[r][0]; }, [&](long r) { return &out[r][0]; });
}

void reduce_image(const dlib::array2d<dlib::rgb_pixel>& in, double factor,
                  dlib::array2d<dlib::rgb_pixel>& out)
{
    // reduce_rows steps through a row as interleaved bytes, three to a pixel; padding in rgb_pixel
    // would shift the channels.
    static_assert(sizeof(dlib::rgb_pixel) == 3, "rgb_pixel is three bytes");
    const reduced_size size = reduced_extent(in.nc(), in.nr(), factor);
    out.set_size(size.height, size.width);
    reduce_rows(
        in.nc(), in.nr(), 3, size,
        [&](long r) { return reinterpret_cast<const unsigned char*>(&in[r][0]); },
        [&](long r) { return reinterpret_cast<unsigned char*>(&out[r][0]); });
}

}  // namespace velmar
