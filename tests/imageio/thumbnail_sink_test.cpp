// thumbnail_sink: the image it passes on is dlib's own load of the file,
// byte for byte, and its thumbnail is the mean of each cell of the photo as
// dlib loads it in colour.
#include <gtest/gtest.h>

#include <string>

#include <dlib/image_io.h>
#include <dlib/image_transforms.h>

#include "imageio/load_image.h"
#include "imageio/thumbnail_sink.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(ThumbnailSink, PassesDlibsImageOnAndAveragesEachCell)
{
    temp_dir dir;
    dlib::array2d<dlib::rgb_pixel> sample;
    dlib::load_image(sample, std::string(VELMAR_SAMPLES_DIR) + "/2008_002506.jpg");
    // 500 x 375 cut to 480 x 360: cells of 2 x 2 pixels for a 240-pixel side.
    dlib::array2d<dlib::rgb_pixel> photo;
    // The rectangle's corners are inclusive, so 479 and 359 give 480 columns and 360 rows.
    dlib::assign_image(photo, dlib::sub_image(sample, dlib::rectangle(0, 0, 479, 359)));
    dlib::array2d<unsigned char> grey_photo;
    dlib::assign_image(grey_photo, photo);
    dlib::save_png(photo, dir.file("rgb.png"));
    dlib::save_png(grey_photo, dir.file("grey.png"));
    dlib::save_jpeg(photo, dir.file("rgb.jpg"), 90);

    // The three files cover a colour PNG, a single-channel PNG and a lossy JPEG, each sent through
    // the same sinks.
    for (const char* name : {"rgb.png", "grey.png", "rgb.jpg"}) {
        SCOPED_TRACE(name);
        dlib::array2d<unsigned char> grey, expected_grey;
        // The sinks are chained: one load through the thumbnail sink must fill grey by way of this
        // inner sink and also gather the cells for the thumbnail.
        velmar::dlib_image_sink<dlib::array2d<unsigned char>> pixels(grey, {});
        velmar::thumbnail_sink sink(pixels, 240);
        velmar::load_image(sink, dir.file(name));
        dlib::array2d<dlib::rgb_pixel> thumbnail, colour;
        // The thumbnail is taken only after the load, when the rows have gone through the sink.
        sink.take(thumbnail);

        dlib::load_image(expected_grey, dir.file(name));
        // Sizes are asserted, not just expected, because the loops below index both images by the
        // size of grey.
        ASSERT_EQ(grey.nr(), expected_grey.nr());
        ASSERT_EQ(grey.nc(), expected_grey.nc());
        for (long r = 0; r < grey.nr(); ++r)
            for (long c = 0; c < grey.nc(); ++c)
                ASSERT_EQ(grey[r][c], expected_grey[r][c]) << r << "," << c;

        // The reference is read back from the file, not taken from photo, since JPEG changes the
        // pixels and the grey PNG has lost its colour.
        dlib::load_image(colour, dir.file(name));
        ASSERT_EQ(thumbnail.nc(), 240);
        ASSERT_EQ(thumbnail.nr(), 180);
        for (long r = 0; r < thumbnail.nr(); ++r)
            for (long c = 0; c < thumbnail.nc(); ++c) {
                // Four bytes add up to as much as 1020, so the sums need more than a byte.
                int sum[3] = {0, 0, 0};
                for (long dr = 0; dr < 2; ++dr)
                    for (long dc = 0; dc < 2; ++dc) {
                        const dlib::rgb_pixel p = colour[2 * r + dr][2 * c + dc];
                        sum[0] += p.red;
                        sum[1] += p.green;
                        sum[2] += p.blue;
                    }
                const dlib::rgb_pixel t = thumbnail[r][c];
                // Adding 2 before dividing by 4 rounds to the nearest value, with halves going up:
                // a sum of 10 gives 3, a sum of 9 gives 2.
                ASSERT_EQ(t.red, (sum[0] + 2) / 4) << r << "," << c;
                ASSERT_EQ(t.green, (sum[1] + 2) / 4) << r << "," << c;
                ASSERT_EQ(t.blue, (sum[2] + 2) / 4) << r << "," << c;
            }
    }
}

TEST(ThumbnailSink, ExtentKeepsTheShapeWithinTheSide)
{
    struct row {
        long width, height, side, thumb_width, thumb_height;
    };
    // The longer side is brought down to the limit and the other follows: 375 * 256 / 500 = 192.
    // An image that already fits, 100 x 80, is not enlarged, and 10000 x 3 keeps a height of 1
    // where the plain ratio would round to 0.
    for (const row& x : {row{500, 375, 256, 256, 192}, row{375, 500, 256, 192, 256},
                         row{100, 80, 256, 100, 80}, row{10000, 3, 256, 256, 1}}) {
        const velmar::thumbnail_size size = velmar::thumbnail_extent(x.width, x.height, x.side);
        EXPECT_EQ(size.width, x.thumb_width) << x.width << "x" << x.height;
        EXPECT_EQ(size.height, x.thumb_height) << x.width << "x" << x.height;
    }
}

}  // namespace
