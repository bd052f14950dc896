// velmar-find --html, run as a subprocess, its page's data read back with
// Python's json module: the photos and boxes of the XML run (dlib's reader),
// colour thumbnails of the right size, the same page for every job count,
// the same boxes with and without a sheet, and names that stay data.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dlib/data_io.h>
#include <dlib/image_io.h>
#include <dlib/image_transforms.h>

#include "tests/support/jpeg_orientation.h"
#include "tests/support/hex_of.h"
#include "tests/support/read_file.h"
#include "tests/support/run_find.h"
#include "tests/support/scoped_workdir.h"
#include "tests/support/spawn_program.h"

namespace fs = std::filesystem;

namespace {

// The runs that search for faces pass this as --models; the refusal test names a folder that does
// not exist instead.
const std::string models = VELMAR_MODELS_DIR;

std::string sample(const char* name)
{
    return std::string(VELMAR_SAMPLES_DIR) + "/" + name;
}

// The lines contact_sheet_read.py prints for the page, split at blanks.
std::vector<std::vector<std::string>> sheet_lines(const std::string& page)
{
    // The reader's output is collected in sheet.txt, a relative path, so the caller must be inside
    // a scoped_workdir. The page's path is taken relative to that folder too.
    const int status = spawn_program({"/usr/bin/python3", VELMAR_SHEET_READER, page}, "/dev/null",
                                     "sheet.txt", "");
    // gtest's ASSERT macros need a function returning void, so a failed reader is only recorded
    // here. The callers' own checks on the number and length of the lines stop them from indexing
    // past what was read.
    EXPECT_EQ(status, 0);
    std::vector<std::vector<std::string>> lines;
    std::istringstream text(read_file("sheet.txt"));
    for (std::string line; std::getline(text, line);) {
        // Splitting at blanks works because the names arrive as hex, which holds no blank. An
        // empty field would disappear and shift those after it, and an empty line gives an empty
        // vector.
        std::istringstream words(line);
        lines.emplace_back();
        for (std::string word; words >> word;)
            lines.back().push_back(word);
    }
    return lines;
}

std::size_t occurrences(const std::string& text, const std::string& part)
{
    // The search resumes one byte after the last match, so overlapping matches count: "aa" occurs
    // twice in "aaa".
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

TEST(VelmarFindContactSheet, PageHoldsTheXmlPhotosAndBoxesWithColourThumbnails)
{
    scoped_workdir dir;
    fs::create_directory("photos");
    for (const char* name : {"2008_002506.jpg", "2009_004587.jpg", "dogs.jpg"})
        fs::copy_file(sample(name), std::string("photos/") + name);
    // The first bytes are those of a JPEG, so the file is taken as an image by its content and
    // then fails to decode. Its name sorts last, which fixes its place on the page.
    std::ofstream("photos/zz_broken.jpg") << "\xff\xd8\xff\xe0 cut short";

    for (const std::string jobs : {"1", "2"}) {
        const run_result run = run_find({"-q", "-j", jobs, "--models", models, "-o", "out" + jobs + ".xml",
                                         "--html", "sheet" + jobs, "photos"},
                                        dir.path());
        ASSERT_EQ(run.status, 1) << run.err;  // zz_broken.jpg skipped
    }
    // Page and thumbnails get a new file's mode, not a temporary file's.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    const auto mode_of = [](const fs::path& file) { return fs::status(file).permissions() & fs::perms::all; };
    // With a umask of 022 the expected mode is 0644, where a file made by mkstemp and renamed into
    // place would show 0600.
    EXPECT_EQ(mode_of("sheet1/index.html"), static_cast<fs::perms>(0666 & ~mask));
    EXPECT_EQ(mode_of(fs::directory_iterator("sheet1/thumbs")->path()), static_cast<fs::perms>(0666 & ~mask));
    // The same page and thumbnails for every job count.
    EXPECT_EQ(read_file("sheet1/index.html"), read_file("sheet2/index.html"));
    // The names gathered here serve twice below: the page's thumbnail names must be among them,
    // and their count must equal the number of decoded photos.
    std::set<std::string> thumbs;
    for (const auto& entry : fs::directory_iterator("sheet1/thumbs")) {
        const std::string name = entry.path().filename().string();
        thumbs.insert(name);
        EXPECT_EQ(read_file(entry.path()), read_file("sheet2/thumbs/" + name)) << name;
    }

    dlib::image_dataset_metadata::dataset data;
    dlib::image_dataset_metadata::load_image_dataset_metadata(data, "out1.xml");
    ASSERT_EQ(data.images.size(), 3u);
    const auto lines = sheet_lines("sheet1/index.html");
    // The page has one line more than the XML has images, because a skipped photo keeps its line
    // on the page. This assertion also covers the index 3 used next.
    ASSERT_EQ(lines.size(), data.images.size() + 1);
    EXPECT_EQ(lines[3][0], hex_of("photos/zz_broken.jpg"));
    EXPECT_EQ(lines[3][2], "skipped");
    std::size_t boxes = 0;
    for (std::size_t i = 0; i < data.images.size(); ++i) {
        const auto& image = data.images[i];
        const auto& line = lines[i];
        SCOPED_TRACE(image.filename);
        // A photo's line has seven fields: name and full path in hex, width, height, thumbnail
        // name, thumbnail width and height. Six more follow per face, so two faces make 19. The
        // assertion must come before the indexing below.
        ASSERT_EQ(line.size(), 7 + 6 * image.boxes.size());
        EXPECT_EQ(line[0], hex_of(image.filename));
        EXPECT_EQ(line[1], hex_of((dir.path() / image.filename).string()));
        for (std::size_t b = 0; b < image.boxes.size(); ++b) {
            const dlib::rectangle& r = image.boxes[b].rect;
            // Face b starts at field 7 + 6 * b, so the second face starts at 13: left, top, right,
            // bottom, confidence and model.
            const std::string* face = &line[7 + 6 * b];
            EXPECT_EQ(dlib::rectangle(std::stol(face[0]), std::stol(face[1]), std::stol(face[2]),
                                      std::stol(face[3])),
                      r);
            EXPECT_GT(std::stod(face[4]), 0.0);
            EXPECT_EQ(face[5], "built-in");
        }
        boxes += image.boxes.size();

        dlib::array2d<dlib::rgb_pixel> photo, thumb;
        dlib::load_image(photo, image.filename);
        EXPECT_EQ(std::stol(line[2]), photo.nc());
        EXPECT_EQ(std::stol(line[3]), photo.nr());
        EXPECT_EQ(thumbs.count(line[4]), 1u);
        dlib::load_image(thumb, "sheet1/thumbs/" + line[4]);  // a JPEG, or this throws
        // The longer side becomes 256 and the other keeps the proportion, rounded to nearest: a
        // 500 x 375 photo has scale 0.512 and gives 256 x 192.
        const double scale = 256.0 / static_cast<double>(std::max(photo.nc(), photo.nr()));
        EXPECT_EQ(std::max(thumb.nc(), thumb.nr()), 256);
        EXPECT_EQ(thumb.nc(), std::lround(scale * photo.nc()));
        EXPECT_EQ(thumb.nr(), std::lround(scale * photo.nr()));
        EXPECT_EQ(std::stol(line[5]), thumb.nc());
        EXPECT_EQ(std::stol(line[6]), thumb.nr());
        // The photo's colours, as dlib scales it down, up to the JPEG's loss
        // and the difference between an area mean and bilinear sampling.
        dlib::array2d<dlib::rgb_pixel> scaled(thumb.nr(), thumb.nc());
        // resize_image fills the destination at the size it already has, so giving scaled the
        // thumbnail's size is what makes the two comparable pixel by pixel.
        dlib::resize_image(photo, scaled);
        double difference = 0, colour = 0;
        for (long r = 0; r < thumb.nr(); ++r)
            for (long c = 0; c < thumb.nc(); ++c) {
                const dlib::rgb_pixel a = thumb[r][c], b = scaled[r][c];
                // The 8-bit channels are promoted to int before the subtraction, so a negative
                // difference survives until abs.
                difference += std::abs(a.red - b.red) + std::abs(a.green - b.green) +
                              std::abs(a.blue - b.blue);
                // A grey pixel has equal channels and adds 0, so a thumbnail made from the grey
                // image would average close to 0 and fail the lower bound below.
                colour += std::abs(a.red - a.green) + std::abs(a.green - a.blue);
            }
        EXPECT_LT(difference / (3.0 * thumb.size()), 12.0);
        EXPECT_GT(colour / thumb.size(), 8.0);
    }
    // Without this, a run that found no faces at all would pass the box comparisons, which would
    // then have nothing to compare.
    EXPECT_GT(boxes, 3u);
    EXPECT_EQ(thumbs.size(), data.images.size());
}

// The run with a sheet writes the bytes of the run without: the grey image
// the thumbnail is made beside is the one the search always had.
TEST(VelmarFindContactSheet, BoxesUnchangedByTheSheet)
{
    scoped_workdir dir;
    // A photo stored transposed, for --upright.
    dlib::array2d<unsigned char> upright, stored;
    dlib::load_image(upright, sample("2008_002506.jpg"));
    // set_size takes rows first, so the sides are swapped here. The pixel at row 2, column 7 is
    // then stored at row 7, column 2, and EXIF orientation 5, a transposition, turns it back.
    stored.set_size(upright.nc(), upright.nr());
    for (long r = 0; r < upright.nr(); ++r)
        for (long c = 0; c < upright.nc(); ++c)
            stored[c][r] = upright[r][c];
    save_jpeg_with_orientation(stored, "turned.jpg", 5);

    struct setting {
        std::vector<std::string> args;
    };
    // The settings cover a folder searched with the defaults, a photo that must be turned before
    // the search, and the neural search.
    for (const setting& s : {setting{{VELMAR_SAMPLES_DIR}},
                             setting{{"--upright", "turned.jpg", sample("bald_guys.jpg")}},
                             setting{{"--neural", "--small", sample("2008_002470.jpg")}}}) {
        SCOPED_TRACE(s.args.front());
        std::vector<std::string> plain = {"-q", "--models", models, "-o", "plain.xml"};
        plain.insert(plain.end(), s.args.begin(), s.args.end());
        std::vector<std::string> with_sheet = plain;
        // Index 4 is the value after -o in the list above, so inserting an argument before it
        // means changing this index. The two runs otherwise differ only by --html.
        with_sheet[4] = "sheet.xml";
        with_sheet.insert(with_sheet.end(), {"--html", "sheet"});
        const run_result a = run_find(plain, dir.path()), b = run_find(with_sheet, dir.path());
        // Only equality is asked for, so a file skipped in both runs does not matter here.
        EXPECT_EQ(a.status, b.status) << b.err;
        // Two empty results would compare equal, so the output must hold something, and at least
        // one box, before the comparison below means anything.
        ASSERT_NE(read_file("plain.xml"), "");
        EXPECT_NE(read_file("plain.xml").find("<box "), std::string::npos);
        EXPECT_EQ(read_file("plain.xml"), read_file("sheet.xml"));
        // Each setting's outputs are its own.
        fs::remove_all("sheet");
        fs::remove("plain.xml");
        fs::remove("sheet.xml");
    }
}

TEST(VelmarFindContactSheet, HostileNamesStayData)
{
    scoped_workdir dir;
    // "</script>" needs a folder: the path is photos/a</script>....
    fs::create_directories("photos/a<");
    // The first name tries to end the script element, open a tag and pass an entity and quotes;
    // the second opens an HTML comment; the third is not valid UTF-8.
    const std::vector<std::string> names = {
        "photos/a</script><b class=injected>&amp;\"q'.jpg",
        "photos/<!--x&\"'.jpg",
        "photos/\xff\xfe name.jpg",
    };
    for (const std::string& name : names)
        fs::copy_file(sample("2008_002506.jpg"), name);
    // The output is JSON lines because the XML output skips names holding < or &, which would turn
    // the expected status 0 into 1.
    const run_result run = run_find({"-q", "--models", models, "--jsonl", "-o", "out.jsonl", "--html",
                                     "sheet", "photos"},
                                    dir.path());
    ASSERT_EQ(run.status, 0) << run.err;

    const std::string page = read_file("sheet/index.html");
    // The page's own two script elements account for both counts. A name written unescaped would
    // raise the closing count to 3.
    EXPECT_EQ(occurrences(page, "</script"), 2u);
    EXPECT_EQ(occurrences(page, "<script"), 2u);
    EXPECT_EQ(occurrences(page, "<!--"), 0u);
    EXPECT_EQ(occurrences(page, "<b "), 0u);

    // Every name comes back byte for byte, its link naming the same file.
    std::set<std::string> expected, found;
    for (const std::string& name : names) {
        expected.insert(hex_of(name));
        expected.insert(hex_of((dir.path() / name).string()));
    }
    for (const auto& line : sheet_lines("sheet/index.html")) {
        ASSERT_GE(line.size(), 7u);
        EXPECT_NE(line[2], "skipped");
        found.insert(line[0]);
        found.insert(line[1]);
    }
    EXPECT_EQ(found, expected);
}

TEST(VelmarFindContactSheet, UnwritableFolderRefusedBeforeAnyWork)
{
    scoped_workdir dir;
    std::ofstream("file") << "x";
    // A sheet whose page's place holds a folder.
    fs::create_directories("taken/index.html");
    // A folder can be made neither in place of a regular file nor below one. The last case is
    // refused for its combination of options, whatever the folder.
    for (const std::vector<std::string>& bad :
         {std::vector<std::string>{"--html", "file"}, {"--html", "file/sheet"},
          {"--html", "taken"}, {"--merge", "--html", "sheet"}}) {
        std::vector<std::string> args = bad;
        // No models either: the folder is checked first.
        args.insert(args.end(), {"--models", "no-models", "-o", "out.xml", sample("2008_002506.jpg")});
        const run_result run = run_find(args, dir.path());
        EXPECT_EQ(run.status, 2) << bad[1];
        // The --merge case starts with another option and is held to the exit status and the
        // absence of output, not to a message.
        if (bad[0] == "--html") {
            EXPECT_NE(run.err.find(bad[1] == "taken" ? "index.html is not a file"
                                                     : "the contact sheet's folder cannot be written"),
                      std::string::npos)
                << run.err;
        }
        EXPECT_FALSE(fs::exists("out.xml"));
        EXPECT_FALSE(fs::exists("out.xml.journal"));
    }
    // The test's own folder goes first, so that the listing can be compared with the one remaining
    // file. A "sheet" folder made before the refusal would show up here.
    fs::remove_all("taken");
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator("."))
        left.insert(entry.path().filename().string());
    EXPECT_EQ(left, std::set<std::string>{"file"});
}

}  // namespace
