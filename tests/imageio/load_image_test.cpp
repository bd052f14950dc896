// velmar::load_image: every common variant of the formats decodes to the
// picture the eye sees, and every hostile or damaged file is refused quickly
// with a reason. dlib's own loader is the oracle for ordinary files;
// ImageMagick, converting the same picture to another format, for the rest.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dlib/image_io.h>
#include <dlib/image_transforms.h>
#include <dlib/image_transforms/assign_image.h>

#include "detection/image_budget.h"
#include "imageio/decoded_photo.h"
#include "imageio/load_image.h"
#include "tests/support/format_bombs.h"
#include "tests/support/png_bomb.h"
#include "tests/support/raw_writer.h"
#include "tests/support/read_file.h"
#include "tests/support/stat_stamp.h"
#include "tests/support/temp_dir.h"

namespace {

using rgb_image = dlib::array2d<dlib::rgb_pixel>;
using grey_image = dlib::array2d<unsigned char>;

const std::string photo = std::string(VELMAR_SAMPLES_DIR) + "/2008_002506.jpg";

void write_file(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// Runs a shell command in `folder`; its output is dropped.
void shell(const std::string& folder, const std::string& command)
{
    const std::string line = "cd '" + folder + "' && (" + command + ") >/dev/null 2>&1";
    ASSERT_EQ(std::system(line.c_str()), 0) << command;
}

void convert(const std::string& args)
{
    const std::string command = "convert " + args + " 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// The largest difference of any channel of any pixel; -1 when the sizes differ.
template <typename image_a, typename image_b>
int max_difference(const image_a& a, const image_b& b)
{
    if (a.nr() != b.nr() || a.nc() != b.nc())
        return -1;
    int worst = 0;
    for (long r = 0; r < a.nr(); ++r)
        for (long c = 0; c < a.nc(); ++c) {
            dlib::rgb_pixel p, q;
            dlib::assign_pixel(p, a[r][c]);
            dlib::assign_pixel(q, b[r][c]);
            worst = std::max({worst, std::abs(p.red - q.red), std::abs(p.green - q.green),
                              std::abs(p.blue - q.blue)});
        }
    return worst;
}

// What load_image says about `path`: "" when it loads.
std::string refusal(const std::string& path, const velmar::size_check& check = {})
{
    try {
        rgb_image image;
        velmar::load_image(image, path, check);
        return "";
    } catch (const dlib::image_load_error& e) {
        return e.what();
    }
}

// A small picture with detail in every channel (odd width: BMP rows padded).
class LoadImage : public ::testing::Test {
protected:
    void SetUp() override
    {
        rgb_image full;
        velmar::load_image(full, photo);
        picture.set_size(121, 167);
        for (long r = 0; r < picture.nr(); ++r)
            for (long c = 0; c < picture.nc(); ++c)
                picture[r][c] = full[r + 100][c + 150];
        dlib::assign_image(grey_picture, picture);
        dlib::save_png(picture, file("picture.png"));
    }
    std::string file(const std::string& name) const { return dir.file(name); }
    void shell_in(const std::string& command) const { shell(dir.path(), command); }
    // `name` loads, and differs from the picture in "seen.png" by at most
    // `tolerance` in any channel of any pixel.
    void expect_decodes_as_seen(const std::string& name, int tolerance) const
    {
        rgb_image ours, seen;
        ASSERT_EQ(refusal(file(name)), "");
        velmar::load_image(ours, file(name));
        velmar::load_image(seen, file("seen.png"));
        const int difference = max_difference(ours, seen);
        EXPECT_GE(difference, 0);
        EXPECT_LE(difference, tolerance);
    }

    temp_dir dir;
    rgb_image picture;
    grey_image grey_picture;
};

}  // namespace

TEST_F(LoadImage, OrdinaryFilesDecodeAsDlibDecodesThem)
{
    dlib::save_png(grey_picture, file("grey.png"));
    dlib::save_jpeg(picture, file("colour.jpg"), 90);
    dlib::save_jpeg(grey_picture, file("grey.jpg"), 90);
    dlib::save_bmp(picture, file("colour.bmp"));
    dlib::array2d<dlib::rgb_alpha_pixel> opaque;
    dlib::assign_image(opaque, picture);
    dlib::save_png(opaque, file("rgba.png"));
    for (const std::string name : {"picture.png", "grey.png", "colour.jpg", "grey.jpg",
                                   "colour.bmp", "rgba.png"}) {
        rgb_image ours, dlibs;
        grey_image ours_grey, dlibs_grey;
        velmar::load_image(ours, file(name));
        velmar::load_image(ours_grey, file(name));
        dlib::load_image(dlibs, file(name));
        dlib::load_image(dlibs_grey, file(name));
        EXPECT_EQ(max_difference(ours, dlibs), 0) << name;
        EXPECT_EQ(max_difference(ours_grey, dlibs_grey), 0) << name;
    }
    rgb_image whole, dlibs_whole;
    velmar::load_image(whole, photo);
    dlib::load_image(dlibs_whole, photo);
    EXPECT_EQ(max_difference(whole, dlibs_whole), 0);
}

// A record carries the stamp of the bytes its faces came from: a file
// replaced after it was listed gives the new file's stamp, and a link the
// stamp of the file it names.
TEST_F(LoadImage, PhotoCarriesTheStampOfTheFileItDecoded)
{
    const auto loaded_stamp = [&](const std::string& name) {
        velmar::decoded_photo decoded;
        velmar::load_photo(decoded, file(name), {}, {});
        return decoded.stamp;
    };
    const auto same = [](const velmar::file_stamp& a, const velmar::file_stamp& b) {
        return a.size == b.size && a.seconds == b.seconds && a.nanoseconds == b.nanoseconds;
    };
    const velmar::file_stamp first = stat_stamp(file("picture.png"));
    EXPECT_TRUE(same(loaded_stamp("picture.png"), first));

    dlib::save_jpeg(picture, file("other.jpg"), 80);
    const timespec when[2] = {{1700000000, 123456789}, {1700000000, 123456789}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file("other.jpg").c_str(), when, 0), 0);
    ASSERT_EQ(std::rename(file("other.jpg").c_str(), file("picture.png").c_str()), 0);
    const velmar::file_stamp replaced = loaded_stamp("picture.png");
    EXPECT_TRUE(same(replaced, stat_stamp(file("picture.png"))));
    EXPECT_EQ(replaced.seconds, 1700000000);
    EXPECT_EQ(replaced.nanoseconds, 123456789);
    EXPECT_FALSE(same(replaced, first));

    ASSERT_EQ(::symlink("picture.png", file("link.png").c_str()), 0);
    EXPECT_TRUE(same(loaded_stamp("link.png"), replaced));
}

TEST_F(LoadImage, DlibDngOfEveryPixelTypeDecodesToThePicture)
{
    dlib::array2d<std::uint16_t> deep(grey_picture.nr(), grey_picture.nc());
    for (long r = 0; r < deep.nr(); ++r)
        for (long c = 0; c < deep.nc(); ++c)
            deep[r][c] = static_cast<std::uint16_t>(grey_picture[r][c] * 257);
    dlib::array2d<dlib::rgb_alpha_pixel> opaque;
    dlib::assign_image(opaque, picture);
    dlib::save_dng(picture, file("colour.dng"));
    dlib::save_dng(grey_picture, file("grey.dng"));
    dlib::save_dng(deep, file("grey16.dng"));
    dlib::save_dng(opaque, file("rgba.dng"));
    struct row {
        std::string name;
        bool colour;
    };
    for (const row& r : std::vector<row>{{"colour.dng", true}, {"grey.dng", false},
                                         {"grey16.dng", false}, {"rgba.dng", true}}) {
        rgb_image image;
        grey_image grey;
        velmar::load_image(image, file(r.name));
        velmar::load_image(grey, file(r.name));
        if (r.colour) {
            EXPECT_EQ(max_difference(image, picture), 0) << r.name;
        }
        EXPECT_EQ(max_difference(grey, grey_picture), 0) << r.name;
    }
    // The pixel types the rows above leave out, each against dlib's loader
    // into the type it was saved from: small RGBA (the Paeth predictor), HSI
    // and float grey (values beyond 0..255 clipped).
    dlib::array2d<dlib::rgb_alpha_pixel> small_rgba(20, 30);
    dlib::array2d<float> real(grey_picture.nr(), grey_picture.nc());
    for (long r = 0; r < real.nr(); ++r)
        for (long c = 0; c < real.nc(); ++c) {
            real[r][c] = grey_picture[r][c] * 1.7f - 60.25f;
            if (r < small_rgba.nr() && c < small_rgba.nc())
                dlib::assign_pixel(small_rgba[r][c], picture[r][c]);
        }
    dlib::array2d<dlib::hsi_pixel> hsi;
    dlib::assign_image(hsi, picture);
    dlib::save_dng(small_rgba, file("small_rgba.dng"));
    dlib::save_dng(hsi, file("hsi.dng"));
    dlib::save_dng(real, file("real.dng"));
    {
        decltype(small_rgba) rgba_back;
        decltype(hsi) hsi_back;
        decltype(real) real_back;
        dlib::load_dng(rgba_back, file("small_rgba.dng"));
        dlib::load_dng(hsi_back, file("hsi.dng"));
        dlib::load_dng(real_back, file("real.dng"));
        rgb_image ours_rgba, ours_hsi, dlibs_rgba, dlibs_hsi;
        grey_image ours_real, dlibs_real;
        velmar::load_image(ours_rgba, file("small_rgba.dng"));
        velmar::load_image(ours_hsi, file("hsi.dng"));
        velmar::load_image(ours_real, file("real.dng"));
        dlib::assign_image(dlibs_rgba, rgba_back);
        dlib::assign_image(dlibs_hsi, hsi_back);
        dlib::assign_image(dlibs_real, real_back);
        EXPECT_EQ(max_difference(ours_rgba, dlibs_rgba), 0);
        EXPECT_EQ(max_difference(ours_hsi, dlibs_hsi), 0);
        EXPECT_EQ(max_difference(ours_real, dlibs_real), 0);
    }
    // Every size, down to one pixel, and noise that stresses the coder.
    for (const long side : {1L, 2L, 3L, 17L}) {
        rgb_image noise(side, side + 1);
        unsigned seed = 12345;
        for (long r = 0; r < noise.nr(); ++r)
            for (long c = 0; c < noise.nc(); ++c) {
                seed = seed * 1103515245u + 12345u;
                noise[r][c] = dlib::rgb_pixel(seed >> 24, seed >> 16, seed >> 8);
            }
        dlib::save_dng(noise, file("noise.dng"));
        rgb_image back;
        velmar::load_image(back, file("noise.dng"));
        EXPECT_EQ(max_difference(back, noise), 0) << side;
    }
}

TEST_F(LoadImage, VariantsOtherProgramsWriteDecodeToThePicture)
{
    // Each variant written by ImageMagick is compared with ImageMagick's own
    // decoding of it, converted to an 8-bit RGB PNG (the eye's picture).
    struct row {
        std::string name;
        std::string write;  // ImageMagick arguments after the source picture
        int tolerance;      // 0: exact
    };
    const std::vector<row> rows = {
        {"bmp3_24.bmp", "bmp3:", 0},
        {"v5_24.bmp", "bmp:", 0},
        {"v5_32_alpha.bmp", "-alpha on -channel A -evaluate set 100% +channel bmp:", 0},
        {"bmp3_8.bmp", "-colors 200 -type Palette bmp3:", 0},
        {"bmp3_4.bmp", "-colors 16 -type Palette bmp3:", 0},
        {"bmp3_1.bmp", "-monochrome bmp3:", 0},
        {"rle8.bmp", "-colors 100 -type Palette -compress RLE bmp3:", 0},
        {"rgb565.bmp", "-define bmp:subtype=RGB565 bmp:", 1},
        {"grey16.png", "-colorspace gray -depth 16 png:", 1},
        {"rgba16.png", "-alpha on -depth 16 PNG64:", 1},
        {"rgb16.png", "-depth 16 PNG48:", 1},
        {"palette.png", "-colors 100 PNG8:", 0},
        {"interlaced.png", "-interlace PNG png:", 0},
        {"grey2.png", "-colorspace gray -depth 2 png:", 0},
        {"progressive.jpg", "-interlace JPEG -quality 90 jpg:", 1},
        {"grey.jpg", "-colorspace gray jpg:", 1},
        {"cmyk.jpg", "-colorspace CMYK -quality 95 jpg:", 3},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        convert(file("picture.png") + " " + r.write + file(r.name));
        convert(file(r.name) + " -colorspace sRGB -depth 8 -alpha off PNG24:" + file("seen.png"));
        expect_decodes_as_seen(r.name, r.tolerance);
    }
}

TEST_F(LoadImage, NewFormatsDecodeAsTheirOwnToolsDecodeThem)
{
    // Each file is made from the picture with a command-line tool and
    // compared with the PNG its format's own decoder makes of it.
    struct row {
        std::string name;
        std::string make;    // shell command: picture.png to NAME
        std::string decode;  // shell command: NAME to seen.png
        int tolerance;       // 0: exact
    };
    const std::vector<row> rows = {
        {"lossless.webp", "cwebp -quiet -lossless picture.png -o lossless.webp", "dwebp -quiet lossless.webp -o seen.png", 0},
        {"lossy.webp", "cwebp -quiet -q 80 picture.png -o lossy.webp", "dwebp -quiet lossy.webp -o seen.png", 0},
        {"lzw.tif", "convert picture.png -compress LZW lzw.tif", "convert lzw.tif PNG24:seen.png", 0},
        {"tiled.tif", "convert picture.png -define tiff:tile-geometry=32x32 tiled.tif", "convert tiled.tif PNG24:seen.png", 0},
        {"palette.tif", "convert picture.png -colors 100 -type Palette palette.tif", "convert palette.tif PNG24:seen.png", 1},
        {"grey16.tif", "convert picture.png -colorspace gray -depth 16 grey16.tif", "convert grey16.tif -depth 8 PNG24:seen.png", 1},
        {"bottom_up.tif", "convert picture.png -orient BottomLeft bottom_up.tif", "convert bottom_up.tif PNG24:seen.png", 0},
        {"big_endian.tif", "convert picture.png -endian MSB -compress Zip big_endian.tif", "convert big_endian.tif PNG24:seen.png", 0},
        {"lossless.heic", "heif-enc -L -p chroma=444 --matrix_coefficients=0 picture.png -o lossless.heic", "heif-convert lossless.heic seen.png", 0},
        {"lossy.heic", "heif-enc -q 80 picture.png -o lossy.heic", "heif-convert lossy.heic seen.png", 0},
        {"lossless.avif", "heif-enc -A -L -p chroma=444 --matrix_coefficients=0 picture.png -o lossless.avif", "heif-convert lossless.avif seen.png", 0},
        {"camera.dng", "", "dcraw_emu -w -t 0 -T -Z seen.tif camera.dng && convert seen.tif PNG24:seen.png", 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        if (r.make.empty())
            ASSERT_TRUE(write_bayer_dng(picture, file(r.name)));
        else
            shell_in(r.make);
        shell_in(r.decode);
        expect_decodes_as_seen(r.name, r.tolerance);
    }
}

TEST_F(LoadImage, OnePixelImagesInEveryFormat)
{
    rgb_image dot(1, 1);
    dot[0][0] = dlib::rgb_pixel(200, 100, 50);
    dlib::save_png(dot, file("dot.png"));
    dlib::save_bmp(dot, file("dot.bmp"));
    dlib::save_dng(dot, file("dot.dng"));
    dlib::save_jpeg(dot, file("dot.jpg"), 100);
    for (const std::string name : {"dot.png", "dot.bmp", "dot.dng", "dot.jpg"}) {
        rgb_image image;
        velmar::load_image(image, file(name));
        EXPECT_EQ(image.nr(), 1) << name;
        EXPECT_EQ(image.nc(), 1) << name;
        EXPECT_LE(max_difference(image, dot), name == "dot.jpg" ? 8 : 0) << name;
    }
}

namespace {

std::string le32(std::uint32_t v)
{
    return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
}

// A 40-byte-header BMP of the given fields and pixel bytes.
std::string bmp_bytes(std::int32_t width, std::int32_t height, int bits,
                      const std::string& pixels = std::string(64, '\0'), std::uint32_t header = 40)
{
    std::string h = "BM" + le32(54 + pixels.size()) + le32(0) + le32(54) + le32(header) +
                    le32(width) + le32(static_cast<std::uint32_t>(height)) +
                    std::string{1, 0, char(bits), 0} + le32(0) + le32(pixels.size()) +
                    le32(2835) + le32(2835) + le32(0) + le32(0);
    return h + pixels;
}

// The DNG header dlib writes: "DNG", then version, type, width and height
// as dlib's compact integers.
std::string dng_header(long width, long height)
{
    auto compact = [](long v) {
        std::string bytes;
        unsigned long magnitude = v < 0 ? -static_cast<unsigned long>(v) : v;
        do {
            bytes += char(magnitude & 0xff);
            magnitude >>= 8;
        } while (magnitude);
        return std::string(1, char(bytes.size() | (v < 0 ? 0x80 : 0))) + bytes;
    };
    return "DNG" + compact(1) + compact(2) + compact(width) + compact(height) + std::string(64, 'x');
}

}  // namespace

TEST_F(LoadImage, HostileAndDamagedFilesAreRefusedQuickly)
{
    dlib::save_jpeg(picture, file("good.jpg"), 90);
    dlib::save_bmp(picture, file("good.bmp"));
    dlib::save_dng(picture, file("good.dng"));
    struct row {
        std::string name;
        std::string bytes;
        std::string reason;  // a part of the refusal
    };
    std::vector<row> rows = {
        {"empty.png", "", "not a PNG, JPEG, BMP, DNG, HEIF, WebP, TIFF or camera raw image"},
        {"text.jpg", "hello\n", "not a PNG, JPEG, BMP, DNG, HEIF, WebP, TIFF or camera raw image"},
        {"int32_min.bmp", bmp_bytes(2, INT32_MIN, 24), "absurd size 2 x -2147483648"},
        {"zero_width.bmp", bmp_bytes(0, 5, 24), "absurd size 0 x 5"},
        {"negative_width.bmp", bmp_bytes(-3, 5, 24), "absurd size -3 x 5"},
        {"huge.bmp", bmp_bytes(2000000, 2000000, 24), "absurd size 2000000 x 2000000"},
        {"odd_header.bmp", bmp_bytes(2, 2, 24, std::string(64, '\0'), 99), "unknown header"},
        {"seven_bits.bmp", bmp_bytes(2, 2, 7), "unsupported layout"},
        {"short_rows.bmp", bmp_bytes(100, 100, 24), "damaged BMP: the data ends early"},
        {"negative.dng", dng_header(-5, 10), "absurd size -5 x 10"},
        {"zero.dng", dng_header(10, 0), "absurd size 10 x 0"},
        {"noise_body.dng", dng_header(300, 200), "damaged"},
        {"huge.tif", tiff_bomb(2000000, 10), "absurd size 2000000 x 10"},
        {"zero_height.tif", tiff_bomb(10, 0), "damaged TIFF"},
        {"short_strip.tif", tiff_bomb(100, 100), "damaged TIFF"},
        {"no_data.webp", webp_bomb(300, 200), "damaged WebP"},
    };
    shell_in("cwebp -quiet -q 80 picture.png -o good.webp");
    shell_in("convert picture.png -compress LZW good.tif");
    shell_in("heif-enc -q 80 picture.png -o good.heic");
    ASSERT_TRUE(write_bayer_dng(picture, file("camera.dng")));
    // A HEIF grid of four tiles of the picture claiming a picture far larger
    // than they make. The same grid claiming the picture they do make loads.
    {
        const std::string single = read_file(file("good.heic"));
        const auto tile_w = static_cast<std::uint32_t>(picture.nc()), tile_h = static_cast<std::uint32_t>(picture.nr());
        const std::string claims = heif_grid(single, tile_w, tile_h, 9999, 10000);
        ASSERT_FALSE(claims.empty());
        rows.push_back({"grid_9999.heic", claims, "damaged HEIF: its 4 tiles of " + std::to_string(tile_w) + " x " +
                                                      std::to_string(tile_h) + " cannot make the 9999 x 10000 picture"});
        // 250 x 250 tiles: far more than the picture needs, and libheif
        // would decode every one before it gives up.
        rows.push_back({"grid_62500.heic", heif_grid(single, tile_w, tile_h, 9999, 10000, 250, 250),
                        "damaged HEIF: its 62500 tiles of " + std::to_string(tile_w) + " x " +
                            std::to_string(tile_h) + " are more than the 9999 x 10000 picture it claims needs"});
        write_file(file("grid.heic"), heif_grid(single, tile_w, tile_h, 2 * tile_w, 2 * tile_h));
        rgb_image grid;
        velmar::load_image(grid, file("grid.heic"));
        EXPECT_EQ(grid.nc(), 2 * picture.nc());
        EXPECT_EQ(grid.nr(), 2 * picture.nr());
    }
    // Camera raw files that claim a large lossless-JPEG picture and hold four
    // bytes of it.
    for (const auto& [width, height] : {std::pair<std::uint32_t, std::uint32_t>{2000, 2000}, {9999, 10000}}) {
        const std::string name = "claims_" + std::to_string(width) + ".dng";
        ASSERT_TRUE(write_claiming_dng(file(name), width, height, 4));
        rows.push_back({name, read_file(file(name)), "damaged camera raw"});
    }
    // Each good file cut anywhere, down to its last byte, is damaged.
    for (const std::string name : {"picture.png", "good.jpg", "good.bmp", "good.dng", "good.webp",
                                   "good.tif", "good.heic", "camera.dng"}) {
        const std::string whole = read_file(file(name));
        for (const std::size_t cut : {std::size_t(12), std::size_t(20), std::size_t(100),
                                      whole.size() / 2, whole.size() - 1})
            rows.push_back({"cut_" + std::to_string(cut) + "_" + name, whole.substr(0, cut), "damaged"});
    }
    // A flipped bit inside the PNG's pixel data fails its checksum.
    std::string flipped = read_file(file("picture.png"));
    flipped[flipped.size() / 2] ^= 0x10;
    rows.push_back({"flipped.png", flipped, "damaged PNG"});

    for (const auto& r : rows) {
        write_file(file(r.name), r.bytes);
        const auto start = std::chrono::steady_clock::now();
        const std::string reason = refusal(file(r.name));
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_NE(reason.find(r.reason), std::string::npos) << r.name << ": " << reason;
        EXPECT_LT(seconds, 1.0) << r.name;
    }
}

TEST_F(LoadImage, DngWithAnyByteFlippedIsRefusedQuickly)
{
    // dlib's decoder spins for ever on most of these. Every byte of a small
    // DNG, and a dense sample of one of 200 x 150, is flipped in turn. The
    // format has no checksum: a flip that leaves a stream the coder reads to
    // its end check is another picture, and then it must be the picture
    // dlib's own loader makes of it; every other flip is refused as damaged
    // (a flip in the header: with the header's fault), each within a second.
    dlib::array2d<dlib::rgb_pixel> large(150, 200);
    for (long r = 0; r < large.nr(); ++r)
        for (long c = 0; c < large.nc(); ++c)
            large[r][c] = picture[r % picture.nr()][c % picture.nc()];
    dlib::array2d<dlib::rgb_pixel> small(24, 32);
    for (long r = 0; r < small.nr(); ++r)
        for (long c = 0; c < small.nc(); ++c)
            small[r][c] = picture[r + 40][c + 60];
    dlib::save_dng(small, file("small.dng"));
    dlib::save_dng(large, file("large.dng"));
    struct row {
        std::string name;
        std::size_t step;  // every step-th byte is flipped
    };
    std::size_t refused = 0, decoded = 0;
    for (const row& r : std::vector<row>{{"small.dng", 1}, {"large.dng", 211}}) {
        const std::string whole = read_file(file(r.name));
        for (std::size_t at = 0; at < whole.size(); at += r.step) {
            std::string bytes = whole;
            bytes[at] ^= static_cast<char>(1u << (at % 8));
            write_file(file("flipped.dng"), bytes);
            const auto start = std::chrono::steady_clock::now();
            const std::string reason = refusal(file("flipped.dng"));
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            EXPECT_LT(seconds, 1.0) << r.name << " byte " << at;
            if (reason.empty()) {
                ++decoded;
                rgb_image ours, dlibs;
                velmar::load_image(ours, file("flipped.dng"));
                dlib::load_dng(dlibs, file("flipped.dng"));
                EXPECT_EQ(max_difference(ours, dlibs), 0) << r.name << " byte " << at;
            } else {
                ++refused;
                if (at >= 12) {  // past the header
                    EXPECT_NE(reason.find("damaged"), std::string::npos)
                        << r.name << " byte " << at << ": " << reason;
                }
            }
        }
    }
    EXPECT_GT(refused, 20 * decoded);
}

TEST_F(LoadImage, OnlyRegularFilesAreOpened)
{
    ASSERT_EQ(::mkfifo(file("fifo.png").c_str(), 0600), 0);
    EXPECT_EQ(refusal(file("fifo.png")), "cannot open: not a regular file");
    EXPECT_EQ(refusal(dir.path()), "cannot open: is a folder");
    EXPECT_EQ(refusal(file("missing.png")), "cannot open: No such file or directory");
}

TEST_F(LoadImage, SizeIsCheckedBeforeThePixelsAreDecoded)
{
    // Headers that promise huge images, with no pixel data behind them: the
    // check sees the header's size, and nothing is allocated or decoded.
    convert("-size 16x16 xc:gray " + file("small.jpg"));
    std::string jpeg = read_file(file("small.jpg"));
    const std::size_t sof = jpeg.find("\xff\xc0");
    ASSERT_NE(sof, std::string::npos);
    jpeg[sof + 5] = char(0xea), jpeg[sof + 6] = char(0x60);  // height 60000
    jpeg[sof + 7] = char(0xea), jpeg[sof + 8] = char(0x60);  // width 60000
    write_file(file("bomb.jpg"), jpeg);
    write_file(file("bomb.png"), png_bomb(30000, 30000));
    write_file(file("bomb.dng"), dng_header(30000, 30000));
    write_file(file("bomb.tif"), tiff_bomb(30000, 30000));
    write_file(file("bomb.webp"), webp_bomb(16000, 16000));
    // A HEIF file whose image-size property ("ispe": version, flags, then
    // width and height, big-endian) promises 30000 x 30000 pixels.
    convert("-size 64x64 xc:gray " + file("small.png"));  // no crop: one size property
    shell_in("heif-enc -q 50 small.png -o small.heic");
    std::string heif = read_file(file("small.heic"));
    const std::size_t ispe = heif.find("ispe");
    ASSERT_NE(ispe, std::string::npos);
    heif.replace(ispe + 8, 8, std::string{0, 0, 0x75, 0x30, 0, 0, 0x75, 0x30});
    write_file(file("bomb.heic"), heif);

    const velmar::size_check budget = velmar::budget_check({100'000'000, std::uint64_t(1) << 40}, {true, false});
    for (const std::string name : {"bomb.png", "bomb.jpg", "bomb.dng", "bomb.tif", "bomb.webp", "bomb.heic"}) {
        std::vector<long> seen;
        const std::string reason = refusal(file(name), [&](long w, long h) {
            seen = {w, h};
            budget(w, h);
        });
        EXPECT_EQ(seen.size(), 2u) << name;
        EXPECT_NE(reason.find("too large"), std::string::npos) << name << ": " << reason;
    }
}

// A scanner's or camera's ordinary TIFF: the maker's name and a thumbnail in
// a sub-image, as camera raw files have them too. LibRaw does not take it,
// and libtiff reads it: the picture, pixel for pixel.
TEST_F(LoadImage, OrdinaryTiffWithAMakerAndAThumbnailIsReadAsATiff)
{
    const std::string path = file("scan.tif");
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tiff, nullptr);
    const auto write_rgb = [&](const dlib::array2d<dlib::rgb_pixel>& image) {
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(image.nc()));
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(image.nr()));
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(image.nr()));
        std::vector<std::uint8_t> row(3 * static_cast<std::size_t>(image.nc()));
        for (long r = 0; r < image.nr(); ++r) {
            for (long c = 0; c < image.nc(); ++c) {
                row[3 * c] = image[r][c].red;
                row[3 * c + 1] = image[r][c].green;
                row[3 * c + 2] = image[r][c].blue;
            }
            TIFFWriteScanline(tiff, row.data(), static_cast<std::uint32_t>(r), 0);
        }
        TIFFWriteDirectory(tiff);
    };
    TIFFSetField(tiff, TIFFTAG_MAKE, "EPSON");
    TIFFSetField(tiff, TIFFTAG_MODEL, "Perfection V39");
    std::uint64_t sub_image = 0;
    TIFFSetField(tiff, TIFFTAG_SUBIFD, 1, &sub_image);
    write_rgb(picture);
    dlib::array2d<dlib::rgb_pixel> thumbnail(6, 8);
    dlib::resize_image(picture, thumbnail);
    TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, FILETYPE_REDUCEDIMAGE);
    write_rgb(thumbnail);
    TIFFClose(tiff);

    dlib::array2d<dlib::rgb_pixel> loaded;
    velmar::load_image(loaded, path);
    ASSERT_EQ(loaded.nr(), picture.nr());
    ASSERT_EQ(loaded.nc(), picture.nc());
    for (long r = 0; r < picture.nr(); ++r)
        for (long c = 0; c < picture.nc(); ++c)
            ASSERT_TRUE(loaded[r][c] == picture[r][c]) << r << ", " << c;
}
