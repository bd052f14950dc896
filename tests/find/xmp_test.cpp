// velmar-find --xmp, run as a subprocess; Debian's exiftool reads the
// sidecars back: a region per face with its box to within a pixel (also on
// a photo stored turned, by its EXIF orientation), the persons' names, an
// existing sidecar's other fields and regions kept, and the photos
// untouched.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <dlib/image_io.h>

#include "tests/support/jpeg_orientation.h"
#include "tests/support/people_models.h"
#include "tests/support/read_file.h"
#include "tests/support/spawn_program.h"
#include "tests/support/temp_dir.h"

namespace {

struct csv_face {
    long left, top, right, bottom;
    int person;
};

// Each photo's faces, from a --people --csv run.
std::map<std::string, std::vector<csv_face>> faces_of_csv(const std::string& text)
{
    std::map<std::string, std::vector<csv_face>> faces;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> cells;
        std::istringstream fields(line);
        for (std::string cell; std::getline(fields, cell, ',');)
            cells.push_back(cell);
        if (cells.size() >= 10 && !cells[1].empty())
            faces[cells[0]].push_back({std::stol(cells[1]), std::stol(cells[2]), std::stol(cells[3]),
                                       std::stol(cells[4]), cells.size() == 11 ? std::stoi(cells[10]) : 0});
    }
    return faces;
}

struct region {
    std::string type, name;
    double x, y, w, h;
};

struct sidecar {
    long width = 0, height = 0;
    std::vector<region> regions;
    std::map<std::string, std::string> fields;
};

std::map<std::string, sidecar> read_sidecars(const std::vector<std::string>& files, const temp_dir& dir)
{
    std::vector<std::string> argv = {"/usr/bin/python3", VELMAR_XMP_READER};
    argv.insert(argv.end(), files.begin(), files.end());
    EXPECT_EQ(spawn_program(argv, "", dir.file("read.txt"), dir.file("read_errors.txt")), 0)
        << read_file(dir.file("read_errors.txt"));
    std::map<std::string, sidecar> read;
    std::istringstream lines(read_file(dir.file("read.txt")));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string kind, file;
        words >> kind >> file;
        sidecar& s = read[file];
        if (kind == "DIM") {
            words >> s.width >> s.height;
        } else if (kind == "REGION") {
            region r;
            words >> r.type >> r.x >> r.y >> r.w >> r.h;
            std::getline(words >> std::ws, r.name);
            s.regions.push_back(r);
        } else if (kind == "FIELD") {
            std::string tag, value;
            words >> tag;
            std::getline(words >> std::ws, value);
            s.fields[tag] = value;
        }
    }
    return read;
}

class xmp_find : public testing::Test {
protected:
    void SetUp() override
    {
        make_people_models(models_);
        std::filesystem::create_directory(photos_);
    }
    int run(std::vector<std::string> args, const std::string& out)
    {
        std::vector<std::string> argv = {VELMAR_FIND_PROGRAM, "-q", "--csv", "--models", models_};
        argv.insert(argv.end(), args.begin(), args.end());
        argv.push_back(photos_);
        return spawn_program(argv, "", out, dir_.file("errors.txt"));
    }
    temp_dir dir_;
    std::string models_ = dir_.file("models");
    std::string photos_ = dir_.file("photos");
};

TEST_F(xmp_find, every_face_is_a_region_exiftool_reads_back_on_the_photo_as_seen)
{
    // The same group photo stored as it is seen, stored turned (orientation 6:
    // seen turned a quarter clockwise) and mirrored (2), and twice as a copy
    // so that its three people each have a person.
    dlib::array2d<unsigned char> grey;
    dlib::load_image(grey, std::string(VELMAR_SAMPLES_DIR) + "/2008_001322.jpg");
    const std::map<std::string, int> orientations = {{"a.jpg", 1}, {"b.jpg", 6}, {"c.jpg", 2}, {"d.jpg", 1}};
    for (const auto& [name, orientation] : orientations)
        save_jpeg_with_orientation(grey, photos_ + "/" + name, orientation);
    std::map<std::string, std::string> before;
    for (const auto& [name, orientation] : orientations)
        before[name] = read_file(photos_ + "/" + name);

    const std::string out = dir_.file("faces.csv");
    ASSERT_EQ(run({"--people", "--xmp"}, out), 0) << read_file(dir_.file("errors.txt"));
    const auto faces = faces_of_csv(read_file(out));
    std::vector<std::string> sidecars;
    for (const auto& [name, orientation] : orientations)
        sidecars.push_back(photos_ + "/" + name + ".xmp");
    const auto read = read_sidecars(sidecars, dir_);

    const long stored_w = grey.nc(), stored_h = grey.nr();
    for (const auto& [name, orientation] : orientations) {
        SCOPED_TRACE(name);
        EXPECT_EQ(read_file(photos_ + "/" + name), before[name]) << "the photo was touched";
        const auto& found = faces.at(photos_ + "/" + name);
        const sidecar& s = read.at(photos_ + "/" + name + ".xmp");
        ASSERT_GE(found.size(), 3u);
        ASSERT_EQ(s.regions.size(), found.size());
        const bool turned = orientation == 6;
        EXPECT_EQ(s.width, turned ? stored_h : stored_w);
        EXPECT_EQ(s.height, turned ? stored_w : stored_h);
        for (std::size_t i = 0; i < found.size(); ++i) {
            const csv_face& f = found[i];
            // The box as seen: orientation 6 sends stored (x, y) to
            // (stored_h - 1 - y, x); orientation 2 to (stored_w - 1 - x, y).
            double left = f.left, right = f.right, top = f.top, bottom = f.bottom;
            if (orientation == 6) {
                left = stored_h - 1 - f.bottom, right = stored_h - 1 - f.top;
                top = f.left, bottom = f.right;
            } else if (orientation == 2) {
                left = stored_w - 1 - f.right, right = stored_w - 1 - f.left;
            }
            const region& r = s.regions[i];
            EXPECT_EQ(r.type, "Face");
            EXPECT_NEAR((r.x - r.w / 2) * s.width, left, 1.0);
            EXPECT_NEAR((r.x + r.w / 2) * s.width - 1, right, 1.0);
            EXPECT_NEAR((r.y - r.h / 2) * s.height, top, 1.0);
            EXPECT_NEAR((r.y + r.h / 2) * s.height - 1, bottom, 1.0);
            EXPECT_EQ(r.name, f.person ? "Person " + std::to_string(f.person) : std::string("-"));
        }
    }
}

TEST_F(xmp_find, an_existing_sidecar_keeps_its_fields_and_others_regions_and_loses_our_old_ones)
{
    std::filesystem::copy_file(std::string(VELMAR_SAMPLES_DIR) + "/2008_001322.jpg", photos_ + "/a.jpg");
    std::filesystem::copy_file(std::string(VELMAR_SAMPLES_DIR) + "/dogs.jpg", photos_ + "/dogs.jpg");
    // A rating, a keyword, a face someone named by hand and one of ours
    // from an earlier run, at the photo's top-left corner.
    const std::string existing =
        "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?>\n"
        "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
        "<rdf:Description rdf:about='' xmlns:xmp='http://ns.adobe.com/xap/1.0/'"
        " xmlns:dc='http://purl.org/dc/elements/1.1/' xmlns:mwg-rs='http://www.metadataworkinggroup.com/schemas/regions/'"
        " xmlns:stArea='http://ns.adobe.com/xmp/sType/Area#' xmlns:stDim='http://ns.adobe.com/xap/1.0/sType/Dimensions#'>"
        "<xmp:Rating>4</xmp:Rating><dc:subject><rdf:Bag><rdf:li>holiday</rdf:li></rdf:Bag></dc:subject>"
        "<mwg-rs:Regions rdf:parseType='Resource'><mwg-rs:AppliedToDimensions stDim:w='500' stDim:h='375' stDim:unit='pixel'/>"
        "<mwg-rs:RegionList><rdf:Bag>"
        "<rdf:li rdf:parseType='Resource'><mwg-rs:Type>Face</mwg-rs:Type><mwg-rs:Name>Alice</mwg-rs:Name>"
        "<mwg-rs:Area stArea:x='0.9' stArea:y='0.9' stArea:w='0.1' stArea:h='0.1' stArea:unit='normalized'/></rdf:li>"
        "<rdf:li rdf:parseType='Resource'><mwg-rs:Type>Face</mwg-rs:Type><mwg-rs:Description>found by velmar-find</mwg-rs:Description>"
        "<mwg-rs:Area stArea:x='0.05' stArea:y='0.05' stArea:w='0.1' stArea:h='0.1' stArea:unit='normalized'/></rdf:li>"
        "</rdf:Bag></mwg-rs:RegionList></mwg-rs:Regions>"
        "</rdf:Description></rdf:RDF></x:xmpmeta>\n<?xpacket end='w'?>\n";
    std::ofstream(photos_ + "/a.jpg.xmp") << existing;

    const std::string out = dir_.file("faces.csv");
    ASSERT_EQ(run({"--xmp"}, out), 0) << read_file(dir_.file("errors.txt"));
    const auto faces = faces_of_csv(read_file(out));
    EXPECT_EQ(faces.count(photos_ + "/dogs.jpg"), 0u);
    EXPECT_FALSE(std::filesystem::exists(photos_ + "/dogs.jpg.xmp")) << "a sidecar for no face";
    const auto read = read_sidecars({photos_ + "/a.jpg.xmp"}, dir_);
    const sidecar& s = read.at(photos_ + "/a.jpg.xmp");
    EXPECT_EQ(s.fields.at("Rating"), "4");
    EXPECT_EQ(s.fields.at("Subject"), "holiday");
    ASSERT_EQ(s.regions.size(), 1 + faces.at(photos_ + "/a.jpg").size());
    EXPECT_EQ(s.regions[0].name, "Alice");
    EXPECT_NEAR(s.regions[0].x, 0.9, 1e-9);
    for (std::size_t i = 1; i < s.regions.size(); ++i) {
        EXPECT_EQ(s.regions[i].name, "-");  // no --people: no names
        EXPECT_GT(s.regions[i].x, 0.1) << "our old region is still there";
    }

    // A sidecar that holds no XMP is left as it is, and said.
    std::ofstream(photos_ + "/a.jpg.xmp", std::ios::trunc) << "not XMP at all <";
    EXPECT_EQ(run({"--xmp"}, out), 1);
    EXPECT_EQ(read_file(photos_ + "/a.jpg.xmp"), "not XMP at all <");
    EXPECT_NE(read_file(dir_.file("errors.txt")).find("a.jpg.xmp: holds no XMP that can be read"), std::string::npos)
        << read_file(dir_.file("errors.txt"));
}

}  // namespace
