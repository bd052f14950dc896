// EXIF orientation: the eight orientations against hand-made tables, and the
// tag as libexif writes it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <dlib/image_io.h>

#include "imageio/orientation.h"
#include "tests/support/jpeg_orientation.h"
#include "tests/support/temp_dir.h"

namespace {

using gray = dlib::array2d<unsigned char>;

// The width comes from the first row, so there must be at least one row, and the others must be no
// shorter than the first.
gray from_rows(const std::vector<std::vector<int>>& rows)
{
    gray image(static_cast<long>(rows.size()), static_cast<long>(rows[0].size()));
    for (long y = 0; y < image.nr(); ++y)
        for (long x = 0; x < image.nc(); ++x)
            image[y][x] = static_cast<unsigned char>(rows[y][x]);
    return image;
}

bool same(const gray& a, const gray& b)
{
    // Sizes are compared first, so a 2 x 3 image against a 3 x 2 one gives false instead of
    // reading past a row's end.
    if (a.nr() != b.nr() || a.nc() != b.nc())
        return false;
    for (long y = 0; y < a.nr(); ++y)
        for (long x = 0; x < a.nc(); ++x)
            if (a[y][x] != b[y][x])
                return false;
    return true;
}

}  // namespace

TEST(Orientation, EachOrientationTurnsAsSeen)
{
    const gray stored = from_rows({{1, 2, 3}, {4, 5, 6}});
    // Entry n - 1 is the picture for orientation n. Orientations 1 to 4 keep two rows of three; 5
    // to 8 swap the sides. For 6 the stored left column 1, 4, read from the bottom up, becomes the
    // top row 4, 1: a quarter turn clockwise.
    const std::vector<std::vector<std::vector<int>>> seen = {
        {{1, 2, 3}, {4, 5, 6}},    {{3, 2, 1}, {6, 5, 4}},    {{6, 5, 4}, {3, 2, 1}},
        {{4, 5, 6}, {1, 2, 3}},    {{1, 4}, {2, 5}, {3, 6}},  {{4, 1}, {5, 2}, {6, 3}},
        {{6, 3}, {5, 2}, {4, 1}},  {{3, 6}, {2, 5}, {1, 4}}};
    for (int orientation = 1; orientation <= 8; ++orientation) {
        gray upright;
        velmar::turn_upright(stored, orientation, upright);
        EXPECT_TRUE(same(upright, from_rows(seen[orientation - 1]))) << orientation;
    }
}

TEST(Orientation, BoxesCoverTheSamePixelsInTheStoredGrid)
{
    // A stored 7 x 5 image of distinct values; a box of the upright image and
    // its stored box must hold the same set of values.
    gray stored(5, 7);
    // The values run from 0 to 34, each used once, so equal sets of values mean equal sets of
    // pixels.
    for (long y = 0; y < 5; ++y)
        for (long x = 0; x < 7; ++x)
            stored[y][x] = static_cast<unsigned char>(y * 7 + x);
    for (int orientation = 1; orientation <= 8; ++orientation) {
        gray upright;
        velmar::turn_upright(stored, orientation, upright);
        const dlib::rectangle box(1, 2, 2, 4);  // fits both 7 x 5 and 5 x 7
        // The 7 and 5 are the stored width and height, whatever the orientation. For orientation
        // 6, upright columns 1 to 2 and rows 2 to 4 come from stored columns 2 to 4 and rows 2 to
        // 3, the values 16 to 18 and 23 to 25.
        const dlib::rectangle in_stored = velmar::to_stored_grid(box, orientation, 7, 5);
        std::vector<int> seen, kept;
        for (long y = box.top(); y <= box.bottom(); ++y)
            for (long x = box.left(); x <= box.right(); ++x)
                seen.push_back(upright[y][x]);
        for (long y = in_stored.top(); y <= in_stored.bottom(); ++y)
            for (long x = in_stored.left(); x <= in_stored.right(); ++x)
                kept.push_back(stored[y][x]);
        // A turn changes the order in which the loops meet the pixels, so both lists are sorted
        // before they are compared.
        std::sort(seen.begin(), seen.end());
        std::sort(kept.begin(), kept.end());
        EXPECT_EQ(seen, kept) << orientation;
        // The way back must give the very same box, which catches corners left swapped by a turn.
        EXPECT_EQ(velmar::to_upright_grid(in_stored, orientation, 7, 5), box) << orientation;
    }
}

TEST(Orientation, ReadsTheTagLibexifWrites)
{
    temp_dir dir;
    gray image(16, 24);
    dlib::assign_all_pixels(image, 90);
    // EXIF defines 1 to 8 only; 0 lies outside that range and must read back as 1, upright as
    // stored.
    for (int orientation = 0; orientation <= 8; ++orientation) {
        const std::string path = dir.file("t" + std::to_string(orientation) + ".jpg");
        save_jpeg_with_orientation(image, path, orientation);
        EXPECT_EQ(velmar::jpeg_orientation(path), orientation == 0 ? 1 : orientation);
    }
    // A file that is not a JPEG and a path with no file both give 1, not an exception.
    dlib::save_png(image, dir.file("t.png"));
    EXPECT_EQ(velmar::jpeg_orientation(dir.file("t.png")), 1);
    EXPECT_EQ(velmar::jpeg_orientation(dir.file("missing.jpg")), 1);
}
