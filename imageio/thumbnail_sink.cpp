/*
 * Passes decoded rows on to another sink and averages them into a thumbnail in the same pass, so
 * the full picture is not kept here. start() fixes the grid and clears the totals, the row methods
 * forward a row and then give it to add(), and take() divides totals by counts. start() must come
 * before the rows and take() after the last one.
 */
#include "thumbnail_sink.h"

#include "reduce_image.h"

#include <algorithm>
#include <cmath>

namespace velmar {

thumbnail_size thumbnail_extent(long width, long height, long max_side)
{
    const long longer = std::max(width, height);
    // A picture that fits is not enlarged, and the factor below stays under 1: 4000 x 3000 with
    // max_side 1000 gives 0.25, so 1000 x 750.
    if (longer <= max_side)
        return {width, height};
    const reduced_size size =
        reduced_extent(width, height, static_cast<double>(max_side) / static_cast<double>(longer));
    return {size.width, size.height};
}

thumbnail_sink::thumbnail_sink(image_sink& target, long max_side)
    : target_(target), max_side_(max_side)
{
}

void thumbnail_sink::start(long width, long height)
{
    target_.start(width, height);
    const thumbnail_size size = thumbnail_extent(width, height, max_side_);
    width_ = width;
    height_ = height;
    columns_ = size.width;
    rows_ = size.height;
    // Worked out once for all rows: with 10 columns into 4, columns 0-2 go to cell 0, 3-4 to 1,
    // 5-7 to 2 and 8-9 to 3.
    cell_of_column_.resize(static_cast<std::size_t>(width));
    for (long c = 0; c < width; ++c)
        cell_of_column_[static_cast<std::size_t>(c)] = c * columns_ / width;
    // assign() also zeroes totals left by an earlier image, which resize() would keep.
    sums_.assign(static_cast<std::size_t>(3 * columns_ * rows_), 0);
    counts_.assign(static_cast<std::size_t>(columns_ * rows_), 0);
}

void thumbnail_sink::add(long row, const unsigned char* values, int step)
{
    const long cell_row = row * rows_ / height_;
    std::uint64_t* sums = &sums_[static_cast<std::size_t>(3 * cell_row * columns_)];
    std::uint32_t* counts = &counts_[static_cast<std::size_t>(cell_row * columns_)];
    // A grey value (step 1) is added to all three channels.
    const int green = step == 3 ? 1 : 0, blue = step == 3 ? 2 : 0;
    for (long c = 0; c < width_; ++c, values += step) {
        const long cell = cell_of_column_[static_cast<std::size_t>(c)];
        sums[3 * cell] += values[0];
        sums[3 * cell + 1] += values[green];
        sums[3 * cell + 2] += values[blue];
        ++counts[cell];
    }
}

void thumbnail_sink::grey_row(long row, const unsigned char* values)
{
    target_.grey_row(row, values);
    add(row, values, 1);
}

void thumbnail_sink::rgb_row(long row, const unsigned char* values)
{
    target_.rgb_row(row, values);
    add(row, values, 3);
}

void thumbnail_sink::take(dlib::array2d<dlib::rgb_pixel>& thumbnail) const
{
    thumbnail.set_size(rows_, columns_);
    for (long r = 0; r < rows_; ++r)
        for (long c = 0; c < columns_; ++c) {
            const std::size_t i = static_cast<std::size_t>(r * columns_ + c);
            // A cell that got no pixel divides by 1 and comes out black.
            const std::uint64_t n = std::max<std::uint64_t>(counts_[i], 1);
            // Adding n / 2 first rounds to nearest: a sum of 7 over 2 pixels gives (7 + 1) / 2 =
            // 4.
            const auto mean = [&](int channel) {
                return static_cast<unsigned char>((sums_[3 * i + channel] + n / 2) / n);
            };
            thumbnail[r][c] = dlib::rgb_pixel(mean(0), mean(1), mean(2));
        }
}

}  // namespace velmar
