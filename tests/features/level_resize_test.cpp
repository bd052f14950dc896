// velmar's resizing between detection levels against dlib's: the prediction
// of where dlib's grey resize writes past its rows is checked against the
// bytes dlib actually writes past the end of an image, and the results are
// dlib's bit for bit wherever dlib stays inside the rows.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>
#include <omp.h>

#include <dlib/image_transforms/assign_image.h>
#include <dlib/image_transforms/image_pyramid.h>
#include <dlib/image_transforms/interpolation.h>
#include <dlib/rand.h>

#include "features/level_resize.h"

namespace {

using image = dlib::array2d<unsigned char>;

// A grey image with a stretch of known bytes after its last row, so writes
// past its end can be seen; dlib's generic image interface below.
struct guarded_image {
    static constexpr std::size_t guard = 1 << 16;
    static constexpr unsigned char mark = 0xa5;
    long rows = 0, columns = 0;
    std::vector<unsigned char> bytes;

    bool guard_intact() const
    {
        for (std::size_t i = static_cast<std::size_t>(rows * columns); i < bytes.size(); ++i)
            if (bytes[i] != mark)
                return false;
        return true;
    }
};

}  // namespace

namespace dlib {
template <>
struct image_traits<guarded_image> {
    typedef unsigned char pixel_type;
};
}  // namespace dlib

namespace {

long num_rows(const guarded_image& g) { return g.rows; }
long num_columns(const guarded_image& g) { return g.columns; }
void set_image_size(guarded_image& g, long rows, long columns)
{
    g.rows = rows;
    g.columns = columns;
    g.bytes.assign(static_cast<std::size_t>(rows * columns) + guarded_image::guard, guarded_image::mark);
}
void* image_data(guarded_image& g) { return g.bytes.data(); }
long width_step(const guarded_image& g) { return g.columns; }

image random_image(long rows, long columns, dlib::rand& rnd)
{
    image img(rows, columns);
    for (long r = 0; r < rows; ++r)
        for (long c = 0; c < columns; ++c)
            img[r][c] = rnd.get_random_8bit_number();
    return img;
}

bool same(const image& a, const image& b)
{
    if (a.nr() != b.nr() || a.nc() != b.nc())
        return false;
    for (long r = 0; r < a.nr(); ++r)
        if (std::memcmp(&a[r][0], &b[r][0], static_cast<std::size_t>(a.nc())) != 0)
            return false;
    return true;
}

long down6_width(long width) { return static_cast<long>(5 * width / 6 + 0.5); }
long up2_width(long width)
{
    return dlib::pyramid_down<2>().rect_up(dlib::rectangle(0, 0, width - 1, 0)).right() + 1;
}

}  // namespace

TEST(LevelResize, PredictsExactlyWhereDlibWritesPastItsRows)
{
    // Input widths: the sizes of the report (a 46,000-pixel row enlarged for
    // small faces, 65,535 pixels), dlib's first failing pyramid_down<6> width
    // and its neighbour, and random widths of wide photos.
    std::vector<long> widths = {1, 2, 640, 46000, 65535, 77778, 77779, up2_width(46000), up2_width(65535)};
    dlib::rand rnd(19);
    for (int i = 0; i < 12; ++i)
        widths.push_back(20000 + static_cast<long>(rnd.get_random_32bit_number() % 300000));
    int overruns = 0;
    for (const long width : widths) {
        const image in = random_image(2, width, rnd);
        for (const long out_width : {down6_width(width), up2_width(width)}) {
            if (out_width <= 0)
                continue;
            guarded_image out;
            set_image_size(out, 2, out_width);
            dlib::resize_image(in, out);
            const bool predicted = velmar::dlib_grey_resize_overruns(width, out_width);
            EXPECT_EQ(predicted, !out.guard_intact()) << width << " -> " << out_width;
            overruns += predicted;
        }
    }
    EXPECT_GT(overruns, 0);  // the table holds cases of both kinds
}

TEST(LevelResize, SameAsDlibWhereDlibStaysInside)
{
    dlib::rand rnd(7);
    struct size {
        long rows, columns;
    };
    // The larger sizes are resized by a team, row blocks to a member: each
    // team size must give dlib's rows.
    const int most = omp_get_max_threads();
    for (const size s : std::vector<size>{{1, 1}, {3, 5}, {37, 53}, {480, 640}, {2, 77778},
                                          {1201, 1601}, {2999, 2001}})
      for (const int team : {1, 3, most}) {
        omp_set_num_threads(team);
        SCOPED_TRACE(testing::Message() << "team of " << team);
        const image in = random_image(s.rows, s.columns, rnd);
        image ours, dlibs;
        velmar::pyramid_down6(in, ours);
        dlib::pyramid_down<6>()(in, dlibs);
        EXPECT_TRUE(same(ours, dlibs)) << "down " << s.rows << " x " << s.columns;
        velmar::pyramid_up2(in, ours);
        dlib::pyramid_up(in, dlibs, dlib::pyramid_down<2>());
        EXPECT_TRUE(same(ours, dlibs)) << "up " << s.rows << " x " << s.columns;
        image in_place;
        dlib::assign_image(in_place, in);
        velmar::pyramid_up2(in_place);
        EXPECT_TRUE(same(in_place, dlibs)) << "up in place " << s.rows << " x " << s.columns;
      }
    omp_set_num_threads(most);
}

TEST(LevelResize, WideRowsAreSampledAtTheirTruePositions)
{
    // A ramp across the row: each output pixel must be the ramp's value at
    // its source position, to rounding, where dlib would write past the rows.
    for (const long width : {77779L, up2_width(46000), up2_width(65535)}) {
        ASSERT_TRUE(velmar::dlib_grey_resize_overruns(width, down6_width(width))) << width;
        image in(3, width);
        for (long r = 0; r < in.nr(); ++r)
            for (long c = 0; c < width; ++c)
                in[r][c] = static_cast<unsigned char>(c * 255 / (width - 1));
        image out;
        velmar::pyramid_down6(in, out);
        ASSERT_EQ(out.nc(), down6_width(width));
        ASSERT_EQ(out.nr(), down6_width(3));
        const double scale = (width - 1) / static_cast<double>(out.nc() - 1);
        int worst = 0;
        for (long r = 0; r < out.nr(); ++r)
            for (long c = 0; c < out.nc(); ++c) {
                const double x = c * scale;
                const long left = static_cast<long>(x);
                const long right = std::min(left + 1, width - 1);
                const double expected = in[0][left] + (x - left) * (in[0][right] - in[0][left]);
                worst = std::max(worst, static_cast<int>(std::abs(out[r][c] - expected) + 0.5));
            }
        EXPECT_LE(worst, 1) << width;
    }
}
