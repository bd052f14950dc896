// Photos stored turned, with the EXIF orientation a camera writes: the eight
// orientations against hand-made tables, the tag as libexif writes it, and
// velmar-find --upright against the faces of the upright photo mapped into
// the stored grid by hand, for JPEG, TIFF, camera raw and HEIF files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>

#include <dlib/data_io.h>
#include <dlib/image_io.h>
#include <dlib/image_transforms/assign_image.h>
#include <libexif/exif-data.h>
#include <libheif/heif.h>

#include "detection/face_finder.h"
#include "detection/model_bank.h"
#include "imageio/load_image.h"
#include "imageio/orientation.h"
#include "tests/support/raw_writer.h"
#include "tests/support/read_file.h"
#include "tests/support/spawn_program.h"
#include "tests/support/temp_dir.h"


namespace {

using gray = dlib::array2d<unsigned char>;

// Saves `image` as a JPEG whose EXIF block (right after the start marker)
// holds `orientation`, or no EXIF block when orientation is 0.
void save_jpeg_with_orientation(const gray& image, const std::string& path, int orientation)
{
    dlib::save_jpeg(image, path, 100);
    if (orientation == 0)
        return;
    ExifData* data = exif_data_new();
    exif_data_set_byte_order(data, EXIF_BYTE_ORDER_MOTOROLA);
    ExifEntry* entry = exif_entry_new();
    exif_content_add_entry(data->ifd[EXIF_IFD_0], entry);
    exif_entry_initialize(entry, EXIF_TAG_ORIENTATION);
    exif_set_short(entry->data, EXIF_BYTE_ORDER_MOTOROLA, static_cast<ExifShort>(orientation));
    exif_entry_unref(entry);
    unsigned char* block = nullptr;
    unsigned int size = 0;
    exif_data_save_data(data, &block, &size);
    exif_data_unref(data);

    const std::string jpeg = read_file(path);
    std::string segment = "\xff\xe1";
    segment += static_cast<char>((size + 2) >> 8);
    segment += static_cast<char>((size + 2) & 0xff);
    segment.append(reinterpret_cast<const char*>(block), size);
    std::free(block);
    std::ofstream(path, std::ios::binary) << jpeg.substr(0, 2) + segment + jpeg.substr(2);
}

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
    if (a.nr() != b.nr() || a.nc() != b.nc())
        return false;
    for (long y = 0; y < a.nr(); ++y)
        for (long x = 0; x < a.nc(); ++x)
            if (a[y][x] != b[y][x])
                return false;
    return true;
}

// How a camera stores an upright picture for orientation 6, 8 and 3: turned
// a quarter counter-clockwise, a quarter clockwise, half round.
gray stored_for(const gray& upright, int orientation)
{
    const long w = upright.nc(), h = upright.nr();
    gray stored(orientation == 3 ? h : w, orientation == 3 ? w : h);
    for (long y = 0; y < stored.nr(); ++y)
        for (long x = 0; x < stored.nc(); ++x)
            stored[y][x] = orientation == 6 ? upright[x][w - 1 - y]
                           : orientation == 8 ? upright[h - 1 - x][y]
                                              : upright[h - 1 - y][w - 1 - x];
    return stored;
}

// The same box in the stored grid, for an upright picture of w x h pixels.
dlib::rectangle box_in_stored(const dlib::rectangle& r, int orientation, long w, long h)
{
    if (orientation == 6)
        return {r.top(), w - 1 - r.right(), r.bottom(), w - 1 - r.left()};
    if (orientation == 8)
        return {h - 1 - r.bottom(), r.left(), h - 1 - r.top(), r.right()};
    return {w - 1 - r.right(), h - 1 - r.bottom(), w - 1 - r.left(), h - 1 - r.top()};
}

int run_find(const std::vector<std::string>& args, const std::string& out_path)
{
    std::vector<std::string> argv_text = {VELMAR_FIND_PROGRAM};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    return spawn_program(argv_text, "", out_path, "");
}

std::vector<dlib::rectangle> dataset_boxes(const std::string& path)
{
    dlib::image_dataset_metadata::dataset data;
    dlib::image_dataset_metadata::load_image_dataset_metadata(data, path);
    std::vector<dlib::rectangle> boxes;
    for (const auto& box : data.images.at(0).boxes)
        boxes.push_back(box.rect);
    return boxes;
}

}  // namespace

TEST(Orientation, EachOrientationTurnsAsSeen)
{
    const gray stored = from_rows({{1, 2, 3}, {4, 5, 6}});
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
    for (long y = 0; y < 5; ++y)
        for (long x = 0; x < 7; ++x)
            stored[y][x] = static_cast<unsigned char>(y * 7 + x);
    for (int orientation = 1; orientation <= 8; ++orientation) {
        gray upright;
        velmar::turn_upright(stored, orientation, upright);
        const dlib::rectangle box(1, 2, 2, 4);  // fits both 7 x 5 and 5 x 7
        const dlib::rectangle in_stored = velmar::to_stored_grid(box, orientation, 7, 5);
        std::vector<int> seen, kept;
        for (long y = box.top(); y <= box.bottom(); ++y)
            for (long x = box.left(); x <= box.right(); ++x)
                seen.push_back(upright[y][x]);
        for (long y = in_stored.top(); y <= in_stored.bottom(); ++y)
            for (long x = in_stored.left(); x <= in_stored.right(); ++x)
                kept.push_back(stored[y][x]);
        std::sort(seen.begin(), seen.end());
        std::sort(kept.begin(), kept.end());
        EXPECT_EQ(seen, kept) << orientation;
    }
}

TEST(Orientation, ReadsTheTagLibexifWrites)
{
    temp_dir dir;
    gray image(16, 24);
    dlib::assign_all_pixels(image, 90);
    for (int orientation = 0; orientation <= 8; ++orientation) {
        const std::string path = dir.file("t" + std::to_string(orientation) + ".jpg");
        save_jpeg_with_orientation(image, path, orientation);
        EXPECT_EQ(velmar::jpeg_orientation(path), orientation == 0 ? 1 : orientation);
    }
    dlib::save_png(image, dir.file("t.png"));
    EXPECT_EQ(velmar::jpeg_orientation(dir.file("t.png")), 1);
    EXPECT_EQ(velmar::jpeg_orientation(dir.file("missing.jpg")), 1);
}

TEST(VelmarFindUpright, SidewaysPhotosGiveTheUprightFacesInTheStoredGrid)
{
    temp_dir dir;
    gray photo;
    dlib::load_image(photo, std::string(VELMAR_SAMPLES_DIR) + "/2009_004587.jpg");
    const velmar::level_options levels{false, false};
    const velmar::model_bank bank = velmar::load_model_bank(VELMAR_MODELS_DIR, levels);

    for (const int orientation : {6, 8, 3}) {
        const std::string path = dir.file("turned" + std::to_string(orientation) + ".jpg");
        save_jpeg_with_orientation(stored_for(photo, orientation), path, orientation);
        // The oracle: the decoded stored pixels turned upright by hand.
        gray stored;
        dlib::load_image(stored, path);
        const int back = orientation == 6 ? 8 : orientation == 8 ? 6 : 3;
        const gray upright = stored_for(stored, back);
        ASSERT_EQ(upright.nc(), photo.nc());
        std::vector<dlib::rectangle> expected;
        for (const auto& face : velmar::find_faces(bank, upright))
            expected.push_back(box_in_stored(face.rect, orientation, upright.nc(), upright.nr()));
        ASSERT_GE(expected.size(), 2u) << "the upright photo shows two faces";

        const std::string out = dir.file("out.xml");
        ASSERT_EQ(run_find({"-q", "--no-small", "--upright", "--models", VELMAR_MODELS_DIR,
                            "-o", out, path},
                           dir.file("stdout")),
                  0);
        EXPECT_EQ(dataset_boxes(out), expected) << orientation;

        // Off by default: the photo is searched as stored, as the window does.
        std::vector<dlib::rectangle> as_stored;
        for (const auto& face : velmar::find_faces(bank, stored))
            as_stored.push_back(face.rect);
        ASSERT_EQ(run_find({"-q", "--no-small", "--models", VELMAR_MODELS_DIR, "-o", out, path},
                           dir.file("stdout")),
                  0);
        EXPECT_EQ(dataset_boxes(out), as_stored) << orientation;
    }
}

// heif-enc keeps a JPEG's Exif block, and with it the orientation, and
// stores no rotation of HEIF's own: such a HEIF photo is stored turned.
TEST(VelmarFindUpright, TiffCameraRawAndHeifOrientationsAreApplied)
{
    temp_dir dir;
    gray photo;
    dlib::load_image(photo, std::string(VELMAR_SAMPLES_DIR) + "/2009_004587.jpg");
    const velmar::level_options levels{false, false};
    const velmar::model_bank bank = velmar::load_model_bank(VELMAR_MODELS_DIR, levels);
    const std::vector<std::pair<int, std::string>> tags = {{6, "RightTop"}, {8, "LeftBottom"}, {3, "BottomRight"}};

    for (const auto& [orientation, name] : tags) {
        const gray turned = stored_for(photo, orientation);
        dlib::save_png(turned, dir.file("turned.png"));
        dlib::array2d<dlib::rgb_pixel> colour;
        dlib::assign_image(colour, turned);
        const std::string tiff = dir.file("turned" + std::to_string(orientation) + ".tif");
        const std::string dng = dir.file("turned" + std::to_string(orientation) + ".dng");
        const std::string heic = dir.file("turned" + std::to_string(orientation) + ".heic");
        ASSERT_EQ(std::system(("convert " + dir.file("turned.png") + " -orient " + name + " " + tiff).c_str()), 0);
        ASSERT_TRUE(write_bayer_dng(colour, dng, orientation));
        save_jpeg_with_orientation(turned, dir.file("turned.jpg"), orientation);
        ASSERT_EQ(std::system(("heif-enc -q 90 " + dir.file("turned.jpg") + " -o " + heic + " >/dev/null").c_str()), 0);
        for (const std::string& path : {tiff, dng, heic}) {
            SCOPED_TRACE(path);
            EXPECT_EQ(velmar::photo_orientation(path), orientation);
            // The oracle: the decoded stored pixels turned upright by hand.
            gray stored;
            velmar::load_image(stored, path);
            const int back = orientation == 6 ? 8 : orientation == 8 ? 6 : 3;
            const gray upright = stored_for(stored, back);
            std::vector<dlib::rectangle> expected;
            for (const auto& face : velmar::find_faces(bank, upright))
                expected.push_back(box_in_stored(face.rect, orientation, upright.nc(), upright.nr()));
            ASSERT_GE(expected.size(), 2u) << "the upright photo shows two faces";
            const std::string out = dir.file("out.xml");
            ASSERT_EQ(run_find({"-q", "--no-small", "--upright", "--models", VELMAR_MODELS_DIR, "-o", out, path},
                               dir.file("stdout")),
                      0);
            EXPECT_EQ(dataset_boxes(out), expected);
        }
    }
}

namespace {

// Encodes `stored` as a HEIF file with libheif, whose rotation and mirroring
// boxes say it is seen as EXIF's `orientation` shows it. Returns false when
// libheif fails.
bool save_heif_with_own_orientation(const gray& stored, const std::string& path, int orientation)
{
    heif_context* context = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    heif_image* image = nullptr;
    heif_encoding_options* options = heif_encoding_options_alloc();
    bool saved = heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder).code == heif_error_Ok &&
                 heif_image_create(static_cast<int>(stored.nc()), static_cast<int>(stored.nr()), heif_colorspace_RGB,
                                   heif_chroma_interleaved_RGB, &image).code == heif_error_Ok &&
                 heif_image_add_plane(image, heif_channel_interleaved, static_cast<int>(stored.nc()),
                                      static_cast<int>(stored.nr()), 8).code == heif_error_Ok;
    if (saved) {
        int stride = 0;
        std::uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
        for (long y = 0; y < stored.nr(); ++y)
            for (long x = 0; x < stored.nc(); ++x)
                for (int k = 0; k < 3; ++k)
                    plane[y * stride + 3 * x + k] = stored[y][x];
        heif_encoder_set_lossy_quality(encoder, 90);
        options->image_orientation = static_cast<heif_orientation>(orientation);
        saved = heif_context_encode_image(context, image, encoder, options, nullptr).code == heif_error_Ok &&
                heif_context_write_to_file(context, path.c_str()).code == heif_error_Ok;
    }
    heif_encoding_options_free(options);
    if (image)
        heif_image_release(image);
    if (encoder)
        heif_encoder_release(encoder);
    heif_context_free(context);
    return saved;
}

}  // namespace

TEST(VelmarFindUpright, HeifWithItsOwnRotationIsDecodedUprightAndNotTurnedAgain)
{
    temp_dir dir;
    gray photo;
    dlib::load_image(photo, std::string(VELMAR_SAMPLES_DIR) + "/2009_004587.jpg");
    const std::string heic = dir.file("own.heic"), seen = dir.file("seen.png");
    ASSERT_TRUE(save_heif_with_own_orientation(stored_for(photo, 6), heic, 6));
    ASSERT_EQ(std::system(("heif-convert " + heic + " " + seen + " >/dev/null").c_str()), 0);
    gray decoded;
    velmar::load_image(decoded, heic);
    EXPECT_EQ(decoded.nc(), photo.nc());
    EXPECT_EQ(decoded.nr(), photo.nr());
    EXPECT_EQ(velmar::photo_orientation(heic), 1);

    const std::string out = dir.file("out.xml");
    ASSERT_EQ(run_find({"-q", "--no-small", "--models", VELMAR_MODELS_DIR, "-o", out, seen}, dir.file("stdout")), 0);
    const std::vector<dlib::rectangle> expected = dataset_boxes(out);
    ASSERT_GE(expected.size(), 2u) << "the upright photo shows two faces";
    for (const bool upright : {false, true}) {
        std::vector<std::string> args = {"-q", "--no-small", "--models", VELMAR_MODELS_DIR, "-o", out, heic};
        if (upright)
            args.insert(args.begin(), "--upright");
        ASSERT_EQ(run_find(args, dir.file("stdout")), 0);
        EXPECT_EQ(dataset_boxes(out), expected) << upright;
    }
}
