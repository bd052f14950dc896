// velmar-find --crops, run as a subprocess: one JPEG per face of the XML
// output (read with dlib's reader), named after its photo and box, cut from
// the photo's pixels with the margin and size asked for, the same files on
// a rerun, and a folder that cannot be written refused before any work.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dlib/data_io.h>
#include <dlib/image_io.h>

#include "tests/support/read_file.h"
#include "tests/support/run_find.h"
#include "tests/support/scoped_workdir.h"
#include "tests/support/spawn_program.h"

namespace fs = std::filesystem;

namespace {

const std::string models = VELMAR_MODELS_DIR;

std::string sample(const char* name)
{
    return std::string(VELMAR_SAMPLES_DIR) + "/" + name;
}

std::set<std::string> files_in(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// A crop's name split into the photo's stem, the hash and the box.
struct crop_name_parts {
    std::string stem, hash;
    dlib::rectangle box;
};

crop_name_parts parse_crop_name(const std::string& name)
{
    static const std::regex pattern("(.*)_([0-9a-f]{8})_(-?[0-9]+)_(-?[0-9]+)_(-?[0-9]+)_(-?[0-9]+)\\.jpg");
    std::smatch match;
    EXPECT_TRUE(std::regex_match(name, match, pattern)) << name;
    if (match.empty())
        return {};
    return {match[1], match[2],
            dlib::rectangle(std::stol(match[3]), std::stol(match[4]), std::stol(match[5]),
                            std::stol(match[6]))};
}

// The box grown by margin times its side on each side, clipped to the image.
dlib::rectangle grown_and_clipped(const dlib::rectangle& box, double margin, long nc, long nr)
{
    const long dx = std::lround(margin * box.width()), dy = std::lround(margin * box.height());
    return dlib::rectangle(std::max(0L, box.left() - dx), std::max(0L, box.top() - dy),
                           std::min(nc - 1, box.right() + dx), std::min(nr - 1, box.bottom() + dy));
}

TEST(VelmarFindCrops, OneCropPerFaceNamedAfterPhotoAndBox)
{
    scoped_workdir dir;
    // Two photos of the same name in different folders, and a third photo.
    fs::create_directories("photos/b");
    fs::copy_file(sample("2008_002506.jpg"), "photos/same.jpg");
    fs::copy_file(sample("2009_004587.jpg"), "photos/b/same.jpg");
    fs::copy_file(sample("2008_002470.jpg"), "photos/other.jpg");

    struct setting {
        std::vector<std::string> args;
        double margin;
        unsigned long size;  // 0: as found
    };
    for (const setting& s : {setting{{}, 0.25, 0}, setting{{"--crop-margin", "2"}, 2.0, 0},
                             setting{{"--crop-margin=0", "--crop-size", "50"}, 0.0, 50}}) {
        SCOPED_TRACE(s.args.empty() ? "defaults" : s.args.front());
        fs::remove_all("crops");
        fs::create_directory("crops");
        std::vector<std::string> args = {"-q", "--models", models, "-o", "out.xml", "--crops", "crops", "photos"};
        args.insert(args.end(), s.args.begin(), s.args.end());
        const run_result run = run_find(args, dir.path());
        ASSERT_EQ(run.status, 0) << run.err;
        dlib::image_dataset_metadata::dataset data;
        dlib::image_dataset_metadata::load_image_dataset_metadata(data, "out.xml");

        // Every face of the dataset, by its photo's stem and box, to its photo.
        std::map<std::pair<std::string, std::tuple<long, long, long, long>>, std::string> faces;
        std::size_t face_count = 0;
        for (const auto& image : data.images)
            for (const auto& box : image.boxes) {
                const dlib::rectangle& r = box.rect;
                faces[{fs::path(image.filename).stem().string(),
                       {r.left(), r.top(), r.right(), r.bottom()}}] = image.filename;
                ++face_count;
            }
        ASSERT_GT(face_count, 3u);

        const std::set<std::string> crops = files_in("crops");
        EXPECT_EQ(crops.size(), face_count);
        std::map<std::string, std::set<std::string>> hashes_of_photo;
        bool clipped = false;
        for (const std::string& name : crops) {
            const crop_name_parts parts = parse_crop_name(name);
            const dlib::rectangle& b = parts.box;
            const auto face = faces.find({parts.stem, {b.left(), b.top(), b.right(), b.bottom()}});
            ASSERT_NE(face, faces.end()) << name;
            hashes_of_photo[face->second].insert(parts.hash);

            dlib::array2d<unsigned char> photo, crop;
            dlib::load_image(photo, face->second);
            dlib::load_image(crop, "crops/" + name);
            const dlib::rectangle area = grown_and_clipped(b, s.margin, photo.nc(), photo.nr());
            clipped = clipped || area.width() < b.width() * (1 + 2 * s.margin) - 1;
            if (s.size > 0) {
                EXPECT_EQ(static_cast<unsigned long>(std::max(crop.nc(), crop.nr())), s.size) << name;
                EXPECT_NEAR(static_cast<double>(crop.nc()) / crop.nr(),
                            static_cast<double>(area.width()) / area.height(), 0.05) << name;
                continue;
            }
            ASSERT_EQ(crop.nc(), static_cast<long>(area.width())) << name;
            ASSERT_EQ(crop.nr(), static_cast<long>(area.height())) << name;
            // The photo's own pixels there, up to the JPEG's loss.
            double difference = 0;
            for (long r = 0; r < crop.nr(); ++r)
                for (long c = 0; c < crop.nc(); ++c)
                    difference += std::abs(crop[r][c] - photo[area.top() + r][area.left() + c]);
            EXPECT_LT(difference / static_cast<double>(crop.size()), 4.0) << name;
            // In colour: every channel the photo's, up to the JPEG's loss (a
            // grey crop misses skin's red by tens of levels).
            dlib::array2d<dlib::rgb_pixel> photo_rgb, crop_rgb;
            dlib::load_image(photo_rgb, face->second);
            dlib::load_image(crop_rgb, "crops/" + name);
            double colour_difference = 0;
            for (long r = 0; r < crop_rgb.nr(); ++r)
                for (long c = 0; c < crop_rgb.nc(); ++c) {
                    const dlib::rgb_pixel a = crop_rgb[r][c];
                    const dlib::rgb_pixel b = photo_rgb[area.top() + r][area.left() + c];
                    colour_difference += std::abs(a.red - b.red) + std::abs(a.green - b.green) +
                                         std::abs(a.blue - b.blue);
                }
            EXPECT_LT(colour_difference / (3.0 * static_cast<double>(crop_rgb.size())), 6.0) << name;
        }
        // One hash per photo, different for the two photos named same.jpg.
        EXPECT_EQ(hashes_of_photo.size(), data.images.size());
        std::set<std::string> all_hashes;
        for (const auto& [photo, hashes] : hashes_of_photo) {
            EXPECT_EQ(hashes.size(), 1u) << photo;
            all_hashes.insert(hashes.begin(), hashes.end());
        }
        EXPECT_EQ(all_hashes.size(), data.images.size());
        if (s.margin >= 2) {
            EXPECT_TRUE(clipped);
        }

        // A rerun writes the same files, and leaves no temporary file.
        ASSERT_EQ(run_find(args, dir.path()).status, 0);
        EXPECT_EQ(files_in("crops"), crops);
    }
}

TEST(VelmarFindCrops, UnwritableFolderOrBadValuesRefusedBeforeAnyWork)
{
    scoped_workdir dir;
    std::ofstream("file") << "x";
    for (const std::vector<std::string>& bad :
         {std::vector<std::string>{"--crops", "file/under"}, {"--crops", "file"},
          {"--crops", ".", "--crop-margin", "-1"}, {"--crops", ".", "--crop-margin", "x"},
          {"--crops", ".", "--crop-size", "0"}, {"--crops", ".", "--crop-size", "8193"}}) {
        std::vector<std::string> args = bad;
        // No models either: the folder is checked first.
        args.insert(args.end(), {"--models", "no-models", "-o", "out.xml", sample("2008_002506.jpg")});
        const run_result run = run_find(args, dir.path());
        EXPECT_EQ(run.status, 2) << bad[1];
        const bool folder_error = bad.size() == 2;
        if (folder_error) {
            EXPECT_NE(run.err.find("the crops folder cannot be written"), std::string::npos) << run.err;
        }
        EXPECT_FALSE(fs::exists("out.xml"));
    }
    EXPECT_EQ(files_in("."), std::set<std::string>{"file"});
}

// A crops folder that does not exist yet is made, as the contact sheet's
// is; a photo whose name is as long as a folder entry allows keeps its faces,
// each crop named within the limit.
TEST(VelmarFindCrops, MissingFolderIsMadeAndLongNamesFit)
{
    scoped_workdir dir;
    const std::string stem(240, 'n');
    fs::copy_file(sample("2008_002506.jpg"), stem + ".jpg");
    const run_result run =
        run_find({"-q", "--models", VELMAR_MODELS_DIR, "--crops", "new/crops", "--csv", stem + ".jpg"}, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    const std::size_t faces = static_cast<std::size_t>(std::count(run.out.begin(), run.out.end(), '\n'));
    EXPECT_GT(faces, 0u);
    const std::set<std::string> crops = files_in("new/crops");
    EXPECT_EQ(crops.size(), faces);
    for (const std::string& name : crops) {
        EXPECT_LE(name.size(), 255u) << name;
        EXPECT_EQ(name.rfind(stem.substr(0, 100), 0), 0u) << name;
    }
}

}  // namespace
