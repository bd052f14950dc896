// velmar-find --upright on photos stored turned, with the orientation a
// camera writes, against the faces of the upright photo mapped into the
// stored grid by hand, for JPEG, TIFF, camera raw and HEIF files.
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
#include "tests/support/jpeg_orientation.h"
#include "tests/support/raw_writer.h"
#include "tests/support/read_file.h"
#include "tests/support/spawn_program.h"
#include "tests/support/temp_dir.h"

namespace {

using gray = dlib::array2d<unsigned char>;

// How a camera stores an upright picture for orientation 6, 8 and 3: turned
// a quarter counter-clockwise, a quarter clockwise, half round.
gray stored_for(const gray& upright, int orientation)
{
    const long w = upright.nc(), h = upright.nr();
    // array2d takes rows first, then columns. A quarter turn swaps the sides, so for 6 and 8 the
    // stored grid has w rows of h pixels, while a half turn keeps h rows of w.
    gray stored(orientation == 3 ? h : w, orientation == 3 ? w : h);
    // For an upright picture of 4 x 3 pixels and orientation 6, stored[0][0] is upright[0][3]: the
    // top right pixel comes to the top left, and the right column becomes the first row.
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
    // The upright pixel (x, y) lies at (y, w - 1 - x) in the stored grid. The subtraction reverses
    // the order, so the right edge gives the new top; otherwise top would exceed bottom. With w =
    // 100 the box (10, 20, 30, 50), given as left, top, right, bottom, becomes (20, 69, 50, 89).
    if (orientation == 6)
        return {r.top(), w - 1 - r.right(), r.bottom(), w - 1 - r.left()};
    // Here (x, y) lies at (h - 1 - y, x), so the bottom edge gives the new left: with h = 80 the
    // box (10, 20, 30, 50) becomes (29, 10, 59, 30).
    if (orientation == 8)
        return {h - 1 - r.bottom(), r.left(), h - 1 - r.top(), r.right()};
    // A half turn reverses both axes, so opposite edges change places: with w = 100 and h = 80 the
    // box (10, 20, 30, 50) becomes (69, 29, 89, 59).
    return {w - 1 - r.right(), h - 1 - r.bottom(), w - 1 - r.left(), h - 1 - r.top()};
}

// Fixes the engine ahead of `args`, so that every run in these tests uses the same one. The tests
// take a result of 0 as success.
int run_find(const std::vector<std::string>& args, const std::string& out_path)
{
    std::vector<std::string> argv_text = {VELMAR_FIND_PROGRAM, "--engine", "hog"};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    return spawn_program(argv_text, "", out_path, "");
}

// Keeps the boxes in the order of the file; the tests compare whole vectors, so order counts as
// well as position.
std::vector<dlib::rectangle> dataset_boxes(const std::string& path)
{
    dlib::image_dataset_metadata::dataset data;
    dlib::image_dataset_metadata::load_image_dataset_metadata(data, path);
    std::vector<dlib::rectangle> boxes;
    // Each run here searches a single photo, so its boxes are those of the first image. at()
    // throws if the output lists no image.
    for (const auto& box : data.images.at(0).boxes)
        boxes.push_back(box.rect);
    return boxes;
}

}  // namespace

TEST(VelmarFindUpright, SidewaysPhotosGiveTheUprightFacesInTheStoredGrid)
{
    temp_dir dir;
    gray photo;
    dlib::load_image(photo, std::string(VELMAR_SAMPLES_DIR) + "/2009_004587.jpg");
    // The boxes must match exactly, so this bank has to search as the program does with
    // --no-small; change the two together.
    const velmar::level_options levels{false, false};
    const velmar::model_bank bank = velmar::load_model_bank(VELMAR_MODELS_DIR, levels);

    for (const int orientation : {6, 8, 3}) {
        const std::string path = dir.file("turned" + std::to_string(orientation) + ".jpg");
        save_jpeg_with_orientation(stored_for(photo, orientation), path, orientation);
        // The oracle: the decoded stored pixels turned upright by hand.
        gray stored;
        dlib::load_image(stored, path);
        // The turn that undoes the stored one: 6 and 8 are opposite quarter turns, and a half turn
        // undoes itself.
        const int back = orientation == 6 ? 8 : orientation == 8 ? 6 : 3;
        const gray upright = stored_for(stored, back);
        // Had the loader already applied the orientation, turning again by 6 or 8 would swap the
        // sides, which shows here unless the photo is square.
        ASSERT_EQ(upright.nc(), photo.nc());
        std::vector<dlib::rectangle> expected;
        for (const auto& face : velmar::find_faces(bank, upright))
            expected.push_back(box_in_stored(face.rect, orientation, upright.nc(), upright.nr()));
        // Without a minimum, two empty lists would compare equal and the test would prove nothing.
        ASSERT_GE(expected.size(), 2u) << "the upright photo shows two faces";

        const std::string out = dir.file("out.xml");
        // Every run writes the same out.xml, so success is asserted before it is read: a failed
        // run could leave the boxes of the run before.
        ASSERT_EQ(run_find({"-q", "--no-small", "--upright", "--models", VELMAR_MODELS_DIR,
                            "-o", out, path},
                           dir.file("stdout")),
                  0);
        EXPECT_EQ(dataset_boxes(out), expected) << orientation;

        // Off by default: the photo is searched as stored, as the window does.
        std::vector<dlib::rectangle> as_stored;
        // These boxes are already in the stored grid and need no mapping. No minimum is asked,
        // since a detector may find nothing in a turned face.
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
    // The names are ImageMagick's words for the EXIF numbers beside them.
    const std::vector<std::pair<int, std::string>> tags = {{6, "RightTop"}, {8, "LeftBottom"}, {3, "BottomRight"}};

    for (const auto& [orientation, name] : tags) {
        const gray turned = stored_for(photo, orientation);
        // PNG is lossless, so the TIFF starts from exactly the turned pixels; -orient then sets
        // the tag without moving any pixel.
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
            // Checked apart from the search, so that a tag read wrongly is told from a picture
            // turned wrongly.
            EXPECT_EQ(velmar::photo_orientation(path), orientation);
            // The oracle: the decoded stored pixels turned upright by hand.
            gray stored;
            // The oracle needs this loader to leave the pixels as stored and the tag to its
            // caller; the turn back below would otherwise be one too many.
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
    // The encoder and the image start as null so that the cleanup can tell which were made: the
    // chain below stops at its first failure.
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
        // The stride is the length of a row in bytes and may exceed 3 * width, so rows are reached
        // through it. With a stride of 16, pixel 2 of row 1 starts at byte 16 + 6 = 22. The grey
        // value goes into all three channels.
        std::uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
        for (long y = 0; y < stored.nr(); ++y)
            for (long x = 0; x < stored.nc(); ++x)
                for (int k = 0; k < 3; ++k)
                    plane[y * stride + 3 * x + k] = stored[y][x];
        heif_encoder_set_lossy_quality(encoder, 90);
        // libheif numbers its orientations as EXIF does, so the cast keeps the meaning.
        options->image_orientation = static_cast<heif_orientation>(orientation);
        saved = heif_context_encode_image(context, image, encoder, options, nullptr).code == heif_error_Ok &&
                heif_context_write_to_file(context, path.c_str()).code == heif_error_Ok;
    }
    // Reached on success and failure alike, so nothing allocated above is leaked.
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
    // The pixels are turned for orientation 6 and the file's own rotation says 6, so a decoder
    // that honours it shows the upright photo.
    ASSERT_TRUE(save_heif_with_own_orientation(stored_for(photo, 6), heic, 6));
    // A separate decoder gives the reference picture, with the file's rotation applied.
    ASSERT_EQ(std::system(("heif-convert " + heic + " " + seen + " >/dev/null").c_str()), 0);
    gray decoded;
    velmar::load_image(decoded, heic);
    EXPECT_EQ(decoded.nc(), photo.nc());
    EXPECT_EQ(decoded.nr(), photo.nr());
    // 1 means that nothing is left to turn. Reporting 6 here would make --upright turn a picture
    // that the loader has already turned.
    EXPECT_EQ(velmar::photo_orientation(heic), 1);

    const std::string out = dir.file("out.xml");
    ASSERT_EQ(run_find({"-q", "--no-small", "--models", VELMAR_MODELS_DIR, "-o", out, seen}, dir.file("stdout")), 0);
    // Read before the loop, whose runs write over the same file.
    const std::vector<dlib::rectangle> expected = dataset_boxes(out);
    ASSERT_GE(expected.size(), 2u) << "the upright photo shows two faces";
    // With or without --upright the boxes must be the same, as the decoded picture is already
    // upright.
    for (const bool upright : {false, true}) {
        std::vector<std::string> args = {"-q", "--no-small", "--models", VELMAR_MODELS_DIR, "-o", out, heic};
        if (upright)
            args.insert(args.begin(), "--upright");
        ASSERT_EQ(run_find(args, dir.file("stdout")), 0);
        EXPECT_EQ(dataset_boxes(out), expected) << upright;
    }
}
