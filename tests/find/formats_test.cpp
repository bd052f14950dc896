// velmar-find on HEIF, WebP, TIFF and camera raw photos, run as a subprocess:
// each file is made at test time from a sample photo with the formats' own
// command-line tools, and must give the boxes velmar-find gives for a PNG of
// the pixels that format's own decoder (dwebp, heif-convert, ImageMagick,
// LibRaw's dcraw_emu) makes of it. Damaged files of every format are skipped
// as damaged, with exit status 1.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <dlib/data_io.h>
#include <dlib/image_io.h>

#include "tests/support/boxes_by_file.h"
#include "tests/support/raw_writer.h"
#include "tests/support/spawn_program.h"
#include "tests/support/temp_dir.h"

namespace {

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

bool shell(const std::string& command)
{
    return std::system(("(" + command + ") >/dev/null 2>&1").c_str()) == 0;
}

struct run_result {
    int status = -1;
    std::string err;
};

// Runs velmar-find in `dir` with `args`, under a generous hang guard.
run_result run_find(const temp_dir& dir, const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {"/usr/bin/timeout", "300", VELMAR_FIND_PROGRAM, "--engine", "hog", "-q", "--models",
                                     VELMAR_MODELS_DIR};
    argv.insert(argv.end(), args.begin(), args.end());
    run_result result;
    result.status = spawn_program(argv, "", "", dir.file("stderr.txt"));
    result.err = read_file(dir.file("stderr.txt"));
    return result;
}

// A format made from "photo.png" (a sample photo with several faces), and how
// its own decoder turns it back into the PNG "NAME.png".
struct format_row {
    std::string name;
    std::string make;    // shell command, in the folder: photo.png to NAME
    std::string decode;  // shell command, in the folder: NAME to NAME.png
};

std::vector<format_row> format_rows()
{
    return {
        {"lossless.webp", "cwebp -quiet -lossless photo.png -o lossless.webp",
         "dwebp -quiet lossless.webp -o lossless.webp.png"},
        {"lossy.webp", "cwebp -quiet -q 90 photo.png -o lossy.webp", "dwebp -quiet lossy.webp -o lossy.webp.png"},
        {"lzw.tif", "convert photo.png -compress LZW lzw.tif", "convert lzw.tif PNG24:lzw.tif.png"},
        {"tiled.tif", "convert photo.png -define tiff:tile-geometry=64x64 tiled.tif",
         "convert tiled.tif PNG24:tiled.tif.png"},
        {"lossless.heic", "heif-enc -L -p chroma=444 --matrix_coefficients=0 photo.png -o lossless.heic",
         "heif-convert lossless.heic lossless.heic.png"},
        {"lossy.heic", "heif-enc -q 90 photo.png -o lossy.heic", "heif-convert lossy.heic lossy.heic.png"},
        {"lossless.avif", "heif-enc -A -L -p chroma=444 --matrix_coefficients=0 photo.png -o lossless.avif",
         "heif-convert lossless.avif lossless.avif.png"},
        {"camera.dng", "",  // written by write_bayer_dng
         "dcraw_emu -w -t 0 -T -Z camera.tif camera.dng && convert camera.tif PNG24:camera.dng.png"},
    };
}

class Formats : public ::testing::Test {
protected:
    void SetUp() override
    {
        dlib::load_image(photo, std::string(VELMAR_SAMPLES_DIR) + "/2008_002470.jpg");
        dlib::save_png(photo, dir.file("photo.png"));
        for (const auto& row : format_rows()) {
            const std::string in_dir = "cd '" + dir.path() + "' && ";
            if (row.make.empty())
                ASSERT_TRUE(write_bayer_dng(photo, dir.file(row.name))) << row.name;
            else
                ASSERT_TRUE(shell(in_dir + row.make)) << row.make;
            ASSERT_TRUE(shell(in_dir + row.decode)) << row.decode;
        }
    }

    temp_dir dir;
    dlib::array2d<dlib::rgb_pixel> photo;
};

}  // namespace

TEST_F(Formats, EachFormatGivesTheBoxesOfThePngOfItsPixels)
{
    // The folder is listed by content: every format and every PNG is taken.
    const run_result run = run_find(dir, {"-o", dir.file("out.xml"), dir.path()});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto boxes = boxes_by_file(dir.file("out.xml"));
    const auto& original = boxes.at(dir.file("photo.png"));
    ASSERT_GE(original.size(), 3u);
    for (const auto& row : format_rows()) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(boxes.count(dir.file(row.name)), 1u);
        ASSERT_EQ(boxes.count(dir.file(row.name + ".png")), 1u);
        EXPECT_EQ(boxes.at(dir.file(row.name)), boxes.at(dir.file(row.name + ".png")));
        // Lossy coding and the camera's processing change pixels, not faces:
        // as many as in the original, each within a few pixels of one there.
        const auto& found = boxes.at(dir.file(row.name));
        EXPECT_EQ(found.size(), original.size());
        for (const auto& box : found) {
            bool near = false;
            for (const auto& o : original)
                near = near || (std::abs(box.left() - o.left()) <= 8 && std::abs(box.top() - o.top()) <= 8 &&
                                std::abs(box.right() - o.right()) <= 8 &&
                                std::abs(box.bottom() - o.bottom()) <= 8);
            EXPECT_TRUE(near) << box;
        }
    }
}

TEST_F(Formats, DamagedFilesOfEveryFormatAreSkippedAsDamaged)
{
    // Each file cut short, and with the bytes that name its structure
    // overwritten (the TIFF's first directory offset, HEIF's "meta" box,
    // WebP's bitstream chunk).
    std::vector<std::string> names;
    for (const auto& row : format_rows()) {
        const std::string whole = read_file(dir.file(row.name));
        write_file(dir.file("cut_" + row.name), whole.substr(0, whole.size() / 2));
        names.push_back("cut_" + row.name);
        std::string broken = whole;
        std::size_t at = std::string::npos;
        if (row.name.find(".tif") != std::string::npos || row.name.find(".dng") != std::string::npos)
            at = 4;
        else if (row.name.find(".webp") != std::string::npos)
            at = 12;
        else
            at = broken.find("meta");
        ASSERT_NE(at, std::string::npos) << row.name;
        broken.replace(at, 4, "\xf7\xf7\xf7\xf7");
        write_file(dir.file("broken_" + row.name), broken);
        names.push_back("broken_" + row.name);
    }
    std::vector<std::string> args = {"-o", dir.file("damaged.xml"), dir.file("photo.png")};
    for (const auto& name : names)
        args.push_back(dir.file(name));
    const run_result run = run_find(dir, args);
    EXPECT_EQ(run.status, 1) << run.err;
    for (const auto& name : names)
        EXPECT_NE(run.err.find("skipped " + dir.file(name) + ": damaged"), std::string::npos)
            << name << "\n" << run.err;
    const auto boxes = boxes_by_file(dir.file("damaged.xml"));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes.begin()->first, dir.file("photo.png"));
}

// A camera raw file padded to 1.9 GB past its tiny picture is read where it
// lies: two of them at once fit in an address space of 1.2 GB, and give the
// boxes of the same file unpadded. (Under AddressSanitizer an address-space
// limit would stop the sanitizer itself.)
TEST_F(Formats, LargeRawFilesAreNotReadIntoMemory)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "an address-space limit and AddressSanitizer do not mix";
#endif
    dlib::array2d<dlib::rgb_pixel> picture;
    dlib::load_image(picture, dir.file("photo.png"));
    ASSERT_TRUE(write_bayer_dng(picture, dir.file("small.dng")));
    for (const std::string name : {"padded1.dng", "padded2.dng"}) {
        std::filesystem::copy_file(dir.file("small.dng"), dir.file(name));
        std::filesystem::resize_file(dir.file(name), 1'900'000'000);
    }
    const std::vector<std::string> argv = {"/usr/bin/prlimit", "--as=1200000000", "/usr/bin/timeout", "300",
                                           VELMAR_FIND_PROGRAM, "--engine", "hog", "-q", "-j", "2", "--memory", "500",
                                           "--models", VELMAR_MODELS_DIR, "-o", dir.file("padded.xml"),
                                           dir.file("padded1.dng"), dir.file("padded2.dng"), dir.file("small.dng")};
    const int status = spawn_program(argv, "", "", dir.file("stderr.txt"));
    EXPECT_EQ(status, 0) << read_file(dir.file("stderr.txt"));
    const auto boxes = boxes_by_file(dir.file("padded.xml"));
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_FALSE(boxes.at(dir.file("small.dng")).empty());
    EXPECT_EQ(boxes.at(dir.file("padded1.dng")), boxes.at(dir.file("small.dng")));
    EXPECT_EQ(boxes.at(dir.file("padded2.dng")), boxes.at(dir.file("small.dng")));
}
