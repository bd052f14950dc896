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

// A box in pixels of the photo as stored, before its EXIF orientation is applied. All four sides
// are inclusive, so a face from 50 to 99 is 50 pixels wide. Person 0 stands for a face without a
// person.
struct csv_face {
    long left, top, right, bottom;
    int person;
};

// Each photo's faces, from a --people --csv run.
std::map<std::string, std::vector<csv_face>> faces_of_csv(const std::string& text)
{
    // Keyed by the path as the program prints it, here the photos folder, a slash and the name. A
    // photo without a face gets no entry, so callers can tell it by count() being 0, and at()
    // throws for it.
    std::map<std::string, std::vector<csv_face>> faces;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> cells;
        std::istringstream fields(line);
        // Cuts at each comma with no regard for quotes, so the photos' paths must hold no comma.
        // An empty cell at the very end of a line is not seen: "a,b," gives two cells, not three.
        for (std::string cell; std::getline(fields, cell, ',');)
            cells.push_back(cell);
        // Cell 0 is the path, 1 to 4 the box and 10 the person. A row whose cell 1 is empty holds
        // no face and is passed over. With 10 cells the person column is absent or empty, and the
        // person becomes 0.
        if (cells.size() >= 10 && !cells[1].empty())
            faces[cells[0]].push_back({std::stol(cells[1]), std::stol(cells[2]), std::stol(cells[3]),
                                       std::stol(cells[4]), cells.size() == 11 ? std::stoi(cells[10]) : 0});
    }
    return faces;
}

// x and y are the centre of the box, w and h its size, all as fractions of the photo's width and
// height as seen, not as stored. A region without a name has "-" here.
struct region {
    std::string type, name;
    double x, y, w, h;
};

// What the reader printed about one file. Width and height stay 0 when it gave no DIM line. The
// regions keep the order of the lines, which the tests use to pair them with the CSV's faces.
struct sidecar {
    long width = 0, height = 0;
    std::vector<region> regions;
    std::map<std::string, std::string> fields;
};

// Reads all the files in one run of the reader script and sorts its lines by file. A file the
// reader printed nothing about has no entry, so the callers' at() throws instead of handing back
// an empty sidecar. The status is checked with EXPECT because gtest's ASSERT can only be used in a
// function returning void.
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
        // Each line is the kind, the file and then the values. Words end at white space, so a
        // sidecar's path must contain none.
        words >> kind >> file;
        sidecar& s = read[file];
        if (kind == "DIM") {
            words >> s.width >> s.height;
        } else if (kind == "REGION") {
            region r;
            words >> r.type >> r.x >> r.y >> r.w >> r.h;
            // The name is the rest of the line, not one word: "Person 1" has a blank in it.
            // std::ws first drops the blank that parts it from the numbers.
            std::getline(words >> std::ws, r.name);
            s.regions.push_back(r);
        } else if (kind == "FIELD") {
            std::string tag, value;
            words >> tag;
            std::getline(words >> std::ws, value);
            // A tag that comes twice for a file keeps its last value.
            s.fields[tag] = value;
        }
    }
    return read;
}

// Every test gets its own folder with models and an empty photos folder, which it fills before
// calling run(). The runs use the HOG engine and write CSV to standard output, so the faces can be
// compared with the sidecars of the same run.
class xmp_find : public testing::Test {
protected:
    void SetUp() override
    {
        make_people_models(models_);
        std::filesystem::create_directory(photos_);
    }
    // With `quiet` false, the progress lines go to errors.txt too.
    int run(std::vector<std::string> args, const std::string& out, bool quiet = true)
    {
        // One place in the list takes either -q or -j1, so a run that shows its progress also
        // works with a single job.
        std::vector<std::string> argv = {VELMAR_FIND_PROGRAM, "--engine", "hog", quiet ? "-q" : "-j1", "--csv", "--models", models_};
        argv.insert(argv.end(), args.begin(), args.end());
        argv.push_back(photos_);
        return spawn_program(argv, "", out, dir_.file("errors.txt"));
    }
    // dir_ has to be declared before models_ and photos_: members are initialised in the order of
    // their declaration, and both paths are made from it.
    temp_dir dir_;
    std::string models_ = dir_.file("models");
    std::string photos_ = dir_.file("photos");
};

// Takes the CSV's boxes, which are in stored pixels, turns them by each photo's orientation and
// expects the regions that exiftool reads to lie there.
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
    // The photos' bytes before the run, to show afterwards that only sidecars were written.
    std::map<std::string, std::string> before;
    for (const auto& [name, orientation] : orientations)
        before[name] = read_file(photos_ + "/" + name);

    const std::string out = dir_.file("faces.csv");
    ASSERT_EQ(run({"--people", "--xmp"}, out), 0) << read_file(dir_.file("errors.txt"));
    const auto faces = faces_of_csv(read_file(out));
    std::vector<std::string> sidecars;
    // The sidecar's name is the photo's whole name with .xmp added, a.jpg.xmp, not a.xmp.
    for (const auto& [name, orientation] : orientations)
        sidecars.push_back(photos_ + "/" + name + ".xmp");
    const auto read = read_sidecars(sidecars, dir_);

    // In dlib nc() is the number of columns, so the width, and nr() the number of rows, the
    // height.
    const long stored_w = grey.nc(), stored_h = grey.nr();
    for (const auto& [name, orientation] : orientations) {
        SCOPED_TRACE(name);
        EXPECT_EQ(read_file(photos_ + "/" + name), before[name]) << "the photo was touched";
        const auto& found = faces.at(photos_ + "/" + name);
        const sidecar& s = read.at(photos_ + "/" + name + ".xmp");
        ASSERT_GE(found.size(), 3u);
        // Has to be an ASSERT: the loop below indexes the regions by the CSV's faces and would run
        // past the end if there were fewer.
        ASSERT_EQ(s.regions.size(), found.size());
        // A quarter turn swaps the sides: a photo stored 500 wide and 375 high is seen 375 wide
        // and 500 high. Mirroring leaves them as they are.
        const bool turned = orientation == 6;
        EXPECT_EQ(s.width, turned ? stored_h : stored_w);
        EXPECT_EQ(s.height, turned ? stored_w : stored_h);
        for (std::size_t i = 0; i < found.size(); ++i) {
            const csv_face& f = found[i];
            // The box as seen: orientation 6 sends stored (x, y) to
            // (stored_h - 1 - y, x); orientation 2 to (stored_w - 1 - x, y).
            double left = f.left, right = f.right, top = f.top, bottom = f.bottom;
            // The stored bottom becomes the left side, so top and bottom change places on the way.
            // With stored_h 375, a box from top 100 to bottom 149 gets left 375 - 1 - 149 = 225
            // and right 274, still 50 pixels wide.
            if (orientation == 6) {
                left = stored_h - 1 - f.bottom, right = stored_h - 1 - f.top;
                top = f.left, bottom = f.right;
            } else if (orientation == 2) {
                // Mirroring swaps left and right. With stored_w 500, a box from 50 to 99 becomes
                // 400 to 449.
                left = stored_w - 1 - f.right, right = stored_w - 1 - f.left;
            }
            const region& r = s.regions[i];
            EXPECT_EQ(r.type, "Face");
            // Back from centre and size to sides. For 400 to 449 in a width of 500, w is 50 / 500
            // = 0.1 and x is 0.85: the left is (0.85 - 0.05) * 500 = 400, and the right is 0.9 *
            // 500 - 1 = 449. The 1 is taken off because the box's right and bottom pixels belong
            // to it.
            EXPECT_NEAR((r.x - r.w / 2) * s.width, left, 1.0);
            EXPECT_NEAR((r.x + r.w / 2) * s.width - 1, right, 1.0);
            EXPECT_NEAR((r.y - r.h / 2) * s.height, top, 1.0);
            EXPECT_NEAR((r.y + r.h / 2) * s.height - 1, bottom, 1.0);
            EXPECT_EQ(r.name, f.person ? "Person " + std::to_string(f.person) : std::string("-"));
        }
    }
}

// Both regions in the old sidecar are faces. The one with a name and no description must stay, and
// the one described as found by velmar-find must give way to the faces of this run.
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
    // The stream is a temporary, closed at the end of this statement, so the whole sidecar is on
    // disk before the program starts.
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
    // One for Alice and one for each face of this run. Had our old region stayed, there would be
    // one more.
    ASSERT_EQ(s.regions.size(), 1 + faces.at(photos_ + "/a.jpg").size());
    // The kept region comes first and ours follow it, so the loop below starts at 1.
    EXPECT_EQ(s.regions[0].name, "Alice");
    EXPECT_NEAR(s.regions[0].x, 0.9, 1e-9);
    for (std::size_t i = 1; i < s.regions.size(); ++i) {
        EXPECT_EQ(s.regions[i].name, "-");  // no --people: no names
        // Our old region had its centre at x = 0.05, and this photo's faces all lie further right,
        // so a region left of 0.1 could only be the old one.
        EXPECT_GT(s.regions[i].x, 0.1) << "our old region is still there";
    }

}

// An XMP packet holding `body` in one rdf:Description.
std::string packet_of(const std::string& body)
{
    // The body may use the prefixes declared here, rdf, xmp, mwg-rs and stArea. Any other, such as
    // dc, has to be declared in the body itself.
    return "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?>\n"
           "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
           "<rdf:Description rdf:about='' xmlns:xmp='http://ns.adobe.com/xap/1.0/'"
           " xmlns:mwg-rs='http://www.metadataworkinggroup.com/schemas/regions/'"
           " xmlns:stArea='http://ns.adobe.com/xmp/sType/Area#'>" +
           body + "</rdf:Description></rdf:RDF></x:xmpmeta>\n<?xpacket end='w'?>\n";
}

// Each case is run without and with --people, since the sidecars are written at different times in
// the two. Exit status 1 says that a photo was skipped, while the other photo, b.jpg, is still
// done.
TEST_F(xmp_find, a_sidecar_not_ours_to_replace_is_left_as_it_is_and_its_photo_counted_once_as_skipped)
{
    std::filesystem::copy_file(std::string(VELMAR_SAMPLES_DIR) + "/2008_001322.jpg", photos_ + "/a.jpg");
    std::filesystem::copy_file(std::string(VELMAR_SAMPLES_DIR) + "/2008_002506.jpg", photos_ + "/b.jpg");
    const std::string sidecar = photos_ + "/a.jpg.xmp", elsewhere = dir_.file("config.xml");
    struct case_ {
        const char* what;
        std::string content;  // of the sidecar, or of the file its link points to
        bool link;
        const char* reason;
    };
    // 16 << 20 is 16777216 bytes, exactly 16 MiB. The label alone is one byte more, so the file is
    // over the limit before its markup is counted.
    const std::string large = packet_of("<xmp:Label>" + std::string((16 << 20) + 1, 'x') + "</xmp:Label>");
    const std::vector<case_> cases = {
        {"a link to another file", "<config/>", true, "a symbolic link, not a sidecar"},
        {"a link to an empty file", "", true, "a symbolic link, not a sidecar"},
        {"another program's XML", "<notes>keep me</notes>", false, "holds no XMP packet"},
        {"HTML", "<!DOCTYPE html><html><body>hi</body></html>", false, "holds no XMP packet"},
        {"an XMP body without its packet",
         "<rdf:Description rdf:about='' xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'"
         " xmlns:xmp='http://ns.adobe.com/xap/1.0/'><xmp:Rating>4</xmp:Rating></rdf:Description>",
         false, "holds no XMP packet"},
        {"text", "not XMP at all <", false, "holds no XMP packet"},
        {"a packet exiv2 cannot read", "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF><unclosed", false,
         "holds no XMP that can be read (exiv2: "},
        {"a read-only sidecar", packet_of("<xmp:Rating>4</xmp:Rating>"), false, "read-only"},
        {"a sidecar over 16 MiB", large, false, "larger than 16 MiB"},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.what);
        // Must come before the new content is written. After a link case the sidecar's name still
        // leads to the other file, and opening it for writing would go through the link. remove()
        // takes away the link, not its target, and does not mind a name that isn't there.
        std::filesystem::remove(sidecar);
        std::filesystem::remove(elsewhere);
        std::ofstream(c.link ? elsewhere : sidecar, std::ios::binary) << c.content;
        if (c.link)
            std::filesystem::create_symlink(elsewhere, sidecar);
        // Its content is a good packet, so the missing write permission is the only ground for
        // skipping it.
        if (std::string(c.reason) == "read-only")
            std::filesystem::permissions(sidecar, std::filesystem::perms::owner_read |
                                                      std::filesystem::perms::group_read |
                                                      std::filesystem::perms::others_read);
        const std::string out = dir_.file("faces.csv");
        ASSERT_EQ(run({"--xmp"}, out, false), 1) << read_file(dir_.file("errors.txt"));
        EXPECT_EQ(read_file(c.link ? elsewhere : sidecar), c.content);
        // Renaming a new file over the link would leave the target's content alone and so pass the
        // check above, but the name would then be a plain file.
        EXPECT_EQ(std::filesystem::is_symlink(sidecar), c.link);
        const std::string errors = read_file(dir_.file("errors.txt"));
        // Looks for the start of the message only, so a reason can stop where the rest varies, as
        // after "(exiv2: ".
        EXPECT_NE(errors.find("skipped " + photos_ + "/a.jpg: " + sidecar + ": " + c.reason), std::string::npos)
            << errors;
        // exiv2's own lines reach the user only inside ours.
        EXPECT_EQ(errors.find("\nError: "), std::string::npos) << errors;
        // The skipped photo uses up one of the two counts, so b.jpg is 2/2, but it has no progress
        // line of its own.
        EXPECT_NE(errors.find("velmar-find: 2/2 " + photos_ + "/b.jpg: "), std::string::npos) << errors;
        EXPECT_EQ(errors.find("/2 " + photos_ + "/a.jpg"), std::string::npos) << "counted as done too\n" << errors;
        EXPECT_NE(errors.find("2 images, "), std::string::npos) << errors;
        EXPECT_NE(errors.find(", 1 skipped"), std::string::npos) << errors;
        // Its record is kept.
        EXPECT_GE(faces_of_csv(read_file(out)).at(photos_ + "/a.jpg").size(), 3u);
        // With people too, where the sidecars are written at the end.
        ASSERT_EQ(run({"--xmp", "--people"}, out, false), 1) << read_file(dir_.file("errors.txt"));
        EXPECT_EQ(read_file(c.link ? elsewhere : sidecar), c.content);
        const std::string people_errors = read_file(dir_.file("errors.txt"));
        EXPECT_NE(people_errors.find("skipped " + photos_ + "/a.jpg: " + sidecar + ": " + c.reason),
                  std::string::npos)
            << people_errors;
        EXPECT_NE(people_errors.find("2 images, "), std::string::npos) << people_errors;
        EXPECT_NE(people_errors.find(", 1 skipped"), std::string::npos) << people_errors;
        // Gives the owner the write bit back and leaves the other bits alone. In the link cases
        // this acts on the target, since permissions() follows links.
        std::filesystem::permissions(sidecar, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
    }
}

// The other tool's regions all have the same area and differ only in name, so joining equal boxes
// would lose some of them. The result is counted in the file's text.
TEST_F(xmp_find, a_sidecar_of_ten_thousand_regions_from_another_tool_keeps_them_all)
{
    std::filesystem::copy_file(std::string(VELMAR_SAMPLES_DIR) + "/2008_001322.jpg", photos_ + "/a.jpg");
    std::string regions = "<mwg-rs:Regions rdf:parseType='Resource'><mwg-rs:RegionList><rdf:Bag>";
    const int others = 10000;
    for (int i = 0; i < others; ++i)
        regions += "<rdf:li rdf:parseType='Resource'><mwg-rs:Type>Face</mwg-rs:Type><mwg-rs:Name>Other " +
                   std::to_string(i) +
                   "</mwg-rs:Name><mwg-rs:Area stArea:x='0.5' stArea:y='0.5' stArea:w='0.01' stArea:h='0.01'"
                   " stArea:unit='normalized'/></rdf:li>";
    regions += "</rdf:Bag></mwg-rs:RegionList></mwg-rs:Regions>";
    std::ofstream(photos_ + "/a.jpg.xmp") << packet_of(regions);

    const std::string out = dir_.file("faces.csv");
    ASSERT_EQ(run({"--xmp"}, out), 0) << read_file(dir_.file("errors.txt"));
    const std::size_t ours = faces_of_csv(read_file(out)).at(photos_ + "/a.jpg").size();
    const std::string written = read_file(photos_ + "/a.jpg.xmp");
    std::size_t names = 0, marked = 0;
    // Stepping on by one byte after each match keeps find() from returning the same place again.
    for (std::size_t at = 0; (at = written.find("Other ", at)) != std::string::npos; ++at)
        ++names;
    for (std::size_t at = 0; (at = written.find("found by velmar-find", at)) != std::string::npos; ++at)
        ++marked;
    // Equality, not a lower bound: a region written twice fails as well as a lost one. The names
    // run from Other 0 to Other 9999, and the last is looked for below.
    EXPECT_EQ(names, std::size_t(others));
    EXPECT_EQ(marked, ours);
    EXPECT_NE(written.find("Other 9999"), std::string::npos);
}

// With 254 of 255 bytes used, a helper file named by adding two or more bytes to the sidecar's
// name could not be created.
TEST_F(xmp_find, a_photo_whose_sidecar_name_just_fits_gets_its_sidecar)
{
    // 250 bytes, its sidecar 254: the longest file name is 255 bytes here.
    const std::string photo = photos_ + "/" + std::string(246, 'p') + ".jpg";
    std::filesystem::copy_file(std::string(VELMAR_SAMPLES_DIR) + "/2008_001322.jpg", photo);
    ASSERT_EQ(run({"--xmp"}, dir_.file("faces.csv")), 0) << read_file(dir_.file("errors.txt"));
    EXPECT_NE(read_file(photo + ".xmp").find("found by velmar-find"), std::string::npos);
    // Nothing but the photo and its sidecar is left in the folder.
    std::size_t files = 0;
    // Counts every entry in the folder, whatever its name, so a temporary file left behind makes
    // the sum 3.
    for (const auto& entry : std::filesystem::directory_iterator(photos_))
        files += entry.exists();
    EXPECT_EQ(files, 2u);
}

}  // namespace
