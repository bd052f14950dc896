// velmar-find, run as a real subprocess: which files it takes and in which
// order, the boxes against the window's own pipeline, the output formats,
// the exit statuses and what is left on disk when a run fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <csignal>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <dlib/data_io.h>
#include <dlib/image_io.h>
#include <dlib/rand.h>

#include "dataset/xml_dataset.h"
#include "detection/detector.h"
#include "detection/face_finder.h"
#include "imageio/load_image.h"
#include "tests/support/format_bombs.h"
#include "tests/support/run_find.h"
#include "tests/support/spawn_program.h"
#include "tests/support/scoped_workdir.h"
#include "tests/support/stat_stamp.h"
#include "tests/support/window_hog_faces.h"

using velmar::Detector;

// posix_spawn takes the child's environment as an argument. The interrupted-run test hands over
// this one, so the child runs with the test's own variables.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// The tests that build a model folder of their own copy these names in a loop and then leave out,
// cut or change one file. The failure they expect can then come from that one file alone.
const char* const model_files[] = {"faces_large.dat", "faces_left.dat", "faces_right.dat",
                                   "faces_small.dat", "faces_left_small.dat"};

// Replaces the whole content of the file, making its folders first. The stream is a temporary, so
// it is flushed and closed at the end of its statement, and a program started next reads the
// complete file.
void write_file(const fs::path& path, const std::string& text)
{
    // A bare file name has an empty parent path, which create_directories reports as an error. The
    // current folder stands in for it and exists already, so the call then changes nothing.
    fs::create_directories(path.parent_path().empty() ? fs::path(".") : path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Splits at line feeds. A final line feed adds no empty last line, so "a\nb\n" gives two lines,
// while an empty line in the middle is kept. Line counts in the tests rest on this.
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// What the window shows for the image at `path` with the two options: its
// decode, the model bank of those levels and a Detector built on them.
std::vector<dlib::rectangle> window_faces(const std::string& path, bool small, bool very_small)
{
    return window_hog_faces(path, small, very_small);
}

// Reads the output with dlib's own reader, so the tests check that another program can use the
// dataset. The reader throws when the file is missing or malformed, which fails the calling test.
dlib::image_dataset_metadata::dataset read_dataset(const fs::path& path)
{
    dlib::image_dataset_metadata::dataset data;
    dlib::image_dataset_metadata::load_image_dataset_metadata(data, path.string());
    return data;
}

// Keeps the order of the boxes in the dataset. Comparing the result with a list of faces therefore
// checks their order as well as their positions.
std::vector<dlib::rectangle> boxes_of(const dlib::image_dataset_metadata::image& image)
{
    std::vector<dlib::rectangle> rects;
    for (const auto& box : image.boxes)
        rects.push_back(box.rect);
    return rects;
}

std::string sample(const char* name)
{
    return std::string(VELMAR_SAMPLES_DIR) + "/" + name;
}

const std::string models = VELMAR_MODELS_DIR;

// A small grey image in each format the program takes.
void write_tiny_images(const fs::path& dir, const std::vector<std::string>& names)
{
    // A flat grey image has no edges for the detector to respond to, so the tests expect "0 faces"
    // for these files.
    dlib::array2d<unsigned char> img(24, 32);
    dlib::assign_all_pixels(img, 128);
    for (const auto& name : names) {
        // A name may hold folders, such as "tree/a/x.bmp". They are made before saving, because
        // the dlib writers do not create them.
        const fs::path path = dir / name;
        fs::create_directories(path.parent_path());
        // The extension picks the format, and a name with an unknown one is saved as PNG. That is
        // how "c.data" becomes a real PNG under a name that does not say so.
        const std::string ext = path.extension().string();
        if (ext == ".jpg")
            dlib::save_jpeg(img, path.string());
        else if (ext == ".bmp")
            dlib::save_bmp(img, path.string());
        else if (ext == ".dng")
            dlib::save_dng(img, path.string());
        else
            dlib::save_png(img, path.string());
    }
}

// Makes `levels` folders called `name`, each in the one before, under the
// folder `top`; through descriptors, so that their path may pass PATH_MAX.
void make_nested_folders(const fs::path& top, const std::string& name, int levels)
{
    // Walks down with one open descriptor at a time. Each mkdirat and openat gets just the short
    // name of the next level, so the kernel never sees the full path, which it would refuse beyond
    // PATH_MAX.
    fs::create_directories(top);
    int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int i = 0; i < levels && fd >= 0; ++i) {
        ::mkdirat(fd, name.c_str(), 0755);
        // The result of mkdirat is not looked at. If the folder could not be made, this open
        // fails, fd becomes -1, the loop ends and the assertion below reports it.
        const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = next;
    }
    // A failed ASSERT returns from this helper but not from the test that called it. There is no
    // descriptor to close in that case, since fd is negative.
    ASSERT_GE(fd, 0) << "cannot make the nested folders";
    ::close(fd);
}

// The command prefix under which a program has no power to read or write past
// file permissions: none for an ordinary user; for root, setpriv taking
// CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH out of its bounding set (so root
// is held to the owner's bits). Empty when that cannot be arranged here: the
// prefixed `ls locked` must then fail on the unreadable folder `locked`.
std::optional<std::vector<std::string>> without_permission_override(const fs::path& locked)
{
    // Stays empty for an ordinary user. The caller then gets an optional that holds an empty
    // prefix, which means "run as you are" and differs from nullopt, "cannot be arranged".
    std::vector<std::string> prefix;
    if (::geteuid() == 0)
        prefix = {"/usr/bin/setpriv", "--bounding-set=-dac_override,-dac_read_search", "--"};
    // Puts the prefix before a command and returns its exit status. Both probes go through here,
    // so they run under the same conditions as the later program.
    auto run = [&](std::vector<std::string> command) {
        command.insert(command.begin(), prefix.begin(), prefix.end());
        return spawn_program(command, "", "/dev/null", "/dev/null");
    };
    // Two probes are needed. If setpriv were missing or refused its options, `ls` would fail too
    // and look like a denied folder; `true` succeeding under the same prefix rules that out.
    if (run({"/bin/true"}) != 0 || run({"/bin/ls", locked.string()}) == 0)
        return std::nullopt;
    return prefix;
}

// An 8-bit RLE8 bitmap of width x height: runs of grey levels, a few hundred
// bytes a row however wide it is.
std::string rle8_bitmap(long width, long height)
{
    // Writes a number as four bytes, lowest first, as bitmap headers store them: 46000 is 0xB3B0
    // and becomes b0 b3 00 00.
    auto le32 = [](std::uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
    // Four bytes an entry, with equal blue, green and red, so that palette index i is grey level
    // i. The 256 entries make the 1024 bytes counted in the offset below.
    std::string palette;
    for (int i = 0; i < 256; ++i)
        palette += std::string{char(i), char(i), char(i), 0};
    std::string pixels;
    // A run is a count byte and a grey level, and a count holds at most 255. A width of 46000
    // takes 181 runs: 180 full ones cover 45900 pixels and the last covers 100. With the end mark
    // that is 364 bytes a row.
    for (long r = 0; r < height; ++r) {
        for (long c = 0; c < width; c += 255)
            pixels += std::string{char(std::min(255L, width - c)), char((r * 16 + c / 255) % 256)};
        pixels += std::string{0, 0};  // end of row
    }
    pixels += std::string{0, 1};  // end of bitmap
    // The pixels start after the 14-byte file header, the 40-byte info header and the palette, at
    // byte 1078. The value must follow any change to those parts, as a reader jumps to it.
    const std::uint32_t offset = 14 + 40 + 1024;
    // The fields go out in the order of the format: file header, then info header with one plane,
    // 8 bits a pixel and compression 1 for RLE8. For 46000 x 40 the pixels take 14562 bytes and
    // the whole file 15640.
    return "BM" + le32(offset + pixels.size()) + le32(0) + le32(offset) + le32(40) + le32(width) +
           le32(height) + std::string{1, 0, 8, 0} + le32(1) + le32(pixels.size()) + le32(2835) +
           le32(2835) + le32(256) + le32(0) + palette + pixels;
}

}  // namespace

// Files met while walking a folder that are not images are passed over silently, hence status 0
// here. A text file named on the command line counts as skipped instead, which the table of exit
// statuses checks.
TEST(VelmarFind, TakesImagesByContentRecursivelyInSortedOrder)
{
    scoped_workdir dir;
    // Content decides: "c.data" is a PNG, "fake.png" and "notes.txt" are text.
    write_tiny_images(dir.path(), {"tree/b.png", "tree/a/x.bmp", "tree/a/deeper/y.dng",
                                   "tree/A.jpg", "tree/c.data", "first.bmp"});
    // Has the extension of an image but no PNG signature, so a choice made by name would wrongly
    // take it.
    write_file(dir.path() / "tree/fake.png", "not an image\n");
    // Begins with the first byte of a bitmap's "BM" signature, so a test of that single byte would
    // take it for an image.
    write_file(dir.path() / "tree/a/notes.txt", "BNot a bitmap either\n");

    // The folder is given with a trailing slash, and the expected names still hold a single one.
    const run_result run = run_find({"--models", models, "-o", "out.xml", "tree/", "first.bmp"},
                                    dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    const auto data = read_dataset(dir.path() / "out.xml");
    std::vector<std::string> files;
    for (const auto& image : data.images)
        files.push_back(image.filename);
    // Within the folder the order is by bytes, so "A" comes before "a" and "tree/a/deeper" before
    // "tree/a/x.bmp". Sorting stays inside one argument: "first.bmp" was given second and comes
    // last, though it sorts before "tree".
    const std::vector<std::string> expected = {"tree/A.jpg", "tree/a/deeper/y.dng", "tree/a/x.bmp",
                                               "tree/b.png", "tree/c.data", "first.bmp"};
    EXPECT_EQ(files, expected);
}

// Runs the four combinations of the two options with one job and with three, and compares file
// names, boxes and their order with what the window code finds in this process.
TEST(VelmarFind, SameBoxesAsTheWindowForEachOptionSetting)
{
    scoped_workdir dir;
    const std::vector<std::string> photos = {sample("2008_002506.jpg"), sample("2009_004587.jpg")};
    struct setting {
        std::vector<std::string> flags;
        bool small, very_small;
    };
    // Small faces are searched unless --no-small is given, and very small ones just on request.
    // The third row switches one off and the other on, which shows that the two flags do not imply
    // each other.
    const std::vector<setting> settings = {{{}, true, false},
                                           {{"--no-small"}, false, false},
                                           {{"--no-small", "--very-small"}, false, true},
                                           {{"--very-small"}, true, true}};
    for (const auto& s : settings) {
      for (const char* jobs : {"1", "3"}) {
        SCOPED_TRACE(std::string("jobs ") + jobs);
        std::vector<std::string> args = s.flags;
        args.insert(args.end(), {"-q", "-j", jobs, "--models", models, "-o", "out.xml"});
        args.insert(args.end(), photos.begin(), photos.end());
        const run_result run = run_find(args, dir.path());
        ASSERT_EQ(run.status, 0) << run.err;

        const auto data = read_dataset(dir.path() / "out.xml");
        // Stops here when the count is wrong, because the loop below indexes the images by photo.
        ASSERT_EQ(data.images.size(), photos.size());
        std::size_t total = 0;
        for (std::size_t i = 0; i < photos.size(); ++i) {
            const auto expected = window_faces(photos[i], s.small, s.very_small);
            EXPECT_EQ(data.images[i].filename, photos[i]);
            EXPECT_EQ(boxes_of(data.images[i]), expected) << photos[i] << " small " << s.small
                                                           << " very small " << s.very_small;
            total += expected.size();
        }
        // Two empty lists of boxes are equal, so without this a setting that finds nothing on
        // either side would pass.
        EXPECT_GT(total, 0u);
      }
    }
}

// Runs without -q and -o, so progress lines and dataset are both produced and have to go to
// different streams. One stray byte on standard output fails the comparison.
TEST(VelmarFind, StandardOutputCarriesOnlyTheDataset)
{
    scoped_workdir dir;
    const std::string photo = sample("2008_002506.jpg");
    const run_result run = run_find({"--models", models, photo}, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    // Byte for byte what "Save XML" writes for the window's faces with the
    // photo's size and mtime and the search on its image line, and nothing of the
    // Detector's own progress lines.
    const auto faces = window_faces(photo, true, false);
    EXPECT_FALSE(faces.empty());
    // The size and time are taken from the file itself, as the run should do. They must be read
    // from the same photo, not from a copy, whose time could differ.
    const velmar::file_stamp stamp = stat_stamp(photo);
    // The last argument of image_lines names the search as the dataset records it. It has to match
    // the options of the run above, which are the defaults: small faces on, very small ones off.
    EXPECT_EQ(run.out, velmar::dataset_header() + velmar::image_lines(photo, faces, &stamp, "hog+small") +
                           velmar::dataset_footer());
}

// Rebuilds the expected lines from the detection core and compares them with the output as a
// whole, so extra, missing or reordered rows fail as well.
TEST(VelmarFind, CsvHasOneLinePerFace)
{
    scoped_workdir dir;
    // The comma and the quotes force CSV quoting: the field has to be enclosed in quotes with the
    // inner ones doubled, giving "a,""b"".jpg" with its outer quotes.
    fs::copy_file(sample("2008_002506.jpg"), dir.path() / "a,\"b\".jpg");
    const std::string photo = sample("2009_004587.jpg");
    write_tiny_images(dir.path(), {"blank.png"});
    const run_result run =
        run_find({"--csv", "-q", "--models", models, photo, "a,\"b\".jpg", "blank.png"}, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;

    // The window's boxes, each with the confidence and model the detection
    // core gives it, and the file's size and mtime; an image without faces
    // has one row with the face fields empty.
    const velmar::model_bank bank = velmar::load_model_bank(models, {true, false});
    std::vector<std::string> expected;
    // Takes the file name twice: `field` is the text expected in the first column, already quoted
    // where needed, and `path` is where this process reads the image.
    auto add = [&](const std::string& field, const std::string& path) {
        dlib::array2d<unsigned char> image;
        dlib::load_image(image, path);
        const auto faces = velmar::find_faces(bank, image);
        const auto boxes = window_faces(path, true, false);
        // Guards the indexing of boxes below. The confidences and models come from find_faces
        // while the boxes come from the window code, so both lists must have the same length and
        // order.
        ASSERT_EQ(faces.size(), boxes.size());
        // The six commas leave left, top, right, bottom, confidence and model empty. The stamp
        // fields bring a comma of their own, as in the rows with faces, which makes the seven
        // commas checked for blank.png below.
        if (faces.empty())
            expected.push_back(field + ",,,,,," + csv_stamp_fields(path, "hog+small"));
        for (std::size_t i = 0; i < faces.size(); ++i) {
            const dlib::rectangle& r = boxes[i];
            EXPECT_EQ(faces[i].rect, r);
            char confidence[32];
            // Six decimals, as in the program's output. A different precision here would fail the
            // text comparison even with equal values.
            std::snprintf(confidence, sizeof(confidence), "%.6f", faces[i].confidence);
            expected.push_back(field + "," + std::to_string(r.left()) + "," + std::to_string(r.top()) +
                               "," + std::to_string(r.right()) + "," + std::to_string(r.bottom()) +
                               "," + confidence + "," + velmar::model_name(faces[i].model) +
                               csv_stamp_fields(path, "hog+small"));
        }
    };
    add(photo, photo);
    add("\"a,\"\"b\"\".jpg\"", (dir.path() / "a,\"b\".jpg").string());
    add("blank.png", (dir.path() / "blank.png").string());
    EXPECT_EQ(lines_of(run.out), expected);
    EXPECT_GT(expected.size(), 2u);
    EXPECT_EQ(expected.back().rfind("blank.png,,,,,,,", 0), 0u);
    EXPECT_NE(run.out.find(",built-in,"), std::string::npos) << run.out;
}

// Its OpenMP teams wait asleep, unless the user set how they wait: the
// program starts itself again once, with OMP_WAIT_POLICY=passive.
TEST(VelmarFind, TeamsWaitAsleepUnlessTheUserChoseHowTheyWait)
{
    // strace writes its record here. Each call of the lambda below starts a new record, so the
    // calls have to be read out one by one, as the lambda does.
    const std::string trace = testing::TempDir() + "/exec_trace.txt";
    const auto execs = [&](std::vector<std::string> setting) {
        // Both variables are removed first, so that settings in the tester's own environment do
        // not count as the user's choice. Settings passed to the lambda are then added as
        // NAME=value arguments of env.
        std::vector<std::string> argv = {"/usr/bin/env", "-u", "OMP_WAIT_POLICY", "-u", "GOMP_SPINCOUNT"};
        argv.insert(argv.end(), setting.begin(), setting.end());
        // The option -v prints the environment of each execve in full and -s 4096 keeps long
        // strings whole; otherwise the searched variable could be cut from the line. The option -f
        // follows child processes too.
        for (const char* arg : {"/usr/bin/strace", "-f", "-qq", "-v", "-s", "4096", "-e", "trace=execve", "-o"})
            argv.push_back(arg);
        argv.push_back(trace);
        argv.push_back(VELMAR_FIND_PROGRAM);
        argv.push_back("--version");
        EXPECT_EQ(spawn_program(argv, "", "/dev/null", "/dev/null"), 0);
        std::ifstream in(trace);
        std::vector<std::string> lines;
        // Keeps just the calls that succeeded. The trace begins with the start of the program
        // itself, so a program that does not start itself again leaves one line and one that does
        // leaves two.
        for (std::string line; std::getline(in, line);)
            if (line.find("execve(") != std::string::npos && line.find("= 0") != std::string::npos)
                lines.push_back(line);
        return lines;
    };
    const auto unset = execs({});
    // Exactly two starts: a third would mean that the restarted program did not recognise the
    // setting it had made. The check also guards the two indexed reads below.
    ASSERT_EQ(unset.size(), 2u);
    EXPECT_EQ(unset[0].find("OMP_WAIT_POLICY="), std::string::npos) << unset[0];
    EXPECT_NE(unset[1].find("\"OMP_WAIT_POLICY=passive\""), std::string::npos) << unset[1];
    // Either variable counts as a choice, including the one that is not OMP_WAIT_POLICY. In both
    // cases there has to be a single start, without the passive setting added.
    for (const std::string chosen : {"OMP_WAIT_POLICY=active", "GOMP_SPINCOUNT=1000"}) {
        const auto set = execs({chosen});
        ASSERT_EQ(set.size(), 1u) << chosen;
        EXPECT_EQ(set[0].find("OMP_WAIT_POLICY=passive"), std::string::npos) << set[0];
    }
}

// Takes the first run, with one job, as the reference and holds the runs with two and seven jobs
// to its output and progress text, byte for byte.
TEST(VelmarFind, SameOutputAndProgressForEveryJobCount)
{
    scoped_workdir dir;
    // Photos of different sizes, so that jobs finish out of order, with
    // files that are skipped among them.
    fs::create_directory(dir.path() / "photos");
    for (const char* name : {"2008_002506.jpg", "2009_004587.jpg", "2008_002470.jpg",
                             "2008_007676.jpg", "2008_004176.jpg"})
        fs::copy_file(sample(name), dir.path() / "photos" / name);
    write_tiny_images(dir.path() / "photos", {"tiny1.png", "tiny2.bmp"});
    // The valid PNG signature makes the file count as an image during the folder walk, and
    // decoding then fails. Each run therefore ends with status 1, and the skip message must keep
    // its place among the progress lines.
    write_file(dir.path() / "photos/broken.png", "\x89PNG\r\n\x1a\n but the rest is garbage");

    // Everything but the summary line, which carries the run's time.
    const auto progress_of = [](const std::string& err) {
        // Drops lines that contain " images, ", which is how the summary is recognised. None of
        // the photo names used here contains that text.
        std::string kept;
        for (const auto& line : lines_of(err))
            if (line.find(" images, ") == std::string::npos)
                kept += line + "\n";
        return kept;
    };
    for (const bool csv : {true, false}) {
        SCOPED_TRACE(csv ? "CSV" : "XML");
        std::string first_out, first_progress;
        for (const char* jobs : {"1", "2", "7"}) {
            SCOPED_TRACE(std::string("jobs ") + jobs);
            std::vector<std::string> args = {"-j", jobs, "--models", models, "photos"};
            if (csv)
                args.insert(args.begin(), "--csv");
            const run_result run = run_find(args, dir.path());
            EXPECT_EQ(run.status, 1) << run.err;
            // An empty reference means that no run has been recorded yet. If the program printed
            // nothing, each run would take this branch and compare nothing, which the check after
            // the loop catches.
            if (first_out.empty()) {
                first_out = run.out;
                first_progress = progress_of(run.err);
                EXPECT_NE(first_progress.find("velmar-find: skipped photos/broken.png: "),
                          std::string::npos) << first_progress;
                EXPECT_NE(first_progress.find("velmar-find: 8/8 photos/tiny2.bmp: 0 faces\n"),
                          std::string::npos) << first_progress;
                // Five photos, two tiny images and the broken file make eight. The broken one is
                // counted in the total and in the numbering, so tiny2.bmp, last in sorted order,
                // is 8/8.
                EXPECT_NE(run.err.find("velmar-find: 8 images, "), std::string::npos) << run.err;
                continue;
            }
            EXPECT_EQ(run.out, first_out);
            EXPECT_EQ(progress_of(run.err), first_progress);
        }
        EXPECT_FALSE(first_out.empty());
    }
}

TEST(VelmarFind, ASmallMemoryBudgetStillFindsEveryFace)
{
    // With a budget below a single image the jobs run one at a time, and
    // the output is that of a run with room for all.
    scoped_workdir dir;
    const std::vector<std::string> photos = {sample("2008_002506.jpg"), sample("2009_004587.jpg"),
                                             sample("2008_002470.jpg")};
    // Both runs ask for three jobs on the same photos, so the memory budget is the single
    // difference between them.
    std::vector<std::string> roomy = {"-q", "--csv", "-j", "3", "--models", models};
    roomy.insert(roomy.end(), photos.begin(), photos.end());
    std::vector<std::string> tight = roomy;
    tight.insert(tight.begin(), {"--memory", "1"});
    const run_result a = run_find(roomy, dir.path());
    const run_result b = run_find(tight, dir.path());
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(b.status, 0) << b.err;
    EXPECT_EQ(a.out, b.out);
    // Equal outputs prove nothing if both are empty.
    EXPECT_FALSE(a.out.empty());
}

// Files named on the command line that cannot be read are reported and give status 1, while the
// good files around them still reach the dataset in the order given.
TEST(VelmarFind, SkipsABadFileAmongGoodOnes)
{
    scoped_workdir dir;
    write_tiny_images(dir.path(), {"good1.png", "good2.jpg"});
    write_file(dir.path() / "broken.png", "\x89PNG\r\n\x1a\n but the rest is garbage");

    const run_result run = run_find({"--models", models, "-o", "out.xml", "good1.png", "broken.png",
                                     "missing.jpg", "good2.jpg"},
                                    dir.path());
    EXPECT_EQ(run.status, 1);
    const auto data = read_dataset(dir.path() / "out.xml");
    ASSERT_EQ(data.images.size(), 2u);
    EXPECT_EQ(data.images[0].filename, "good1.png");
    EXPECT_EQ(data.images[1].filename, "good2.jpg");

    // Each skipped file with the loader's own reason.
    for (const std::string bad : {"broken.png", "missing.jpg"}) {
        // Loads the file here by the same relative name that the run was given, so a reason that
        // mentions the name reads the same. This needs the test's current folder to be the working
        // folder.
        std::string reason;
        try {
            dlib::array2d<unsigned char> img;
            velmar::load_image(img, bad);
        } catch (const dlib::image_load_error& e) {
            reason = e.what();
        }
        // A loader that accepted the file would leave the reason empty, and the search below would
        // then look for a meaningless line.
        ASSERT_FALSE(reason.empty());
        const std::string line = "velmar-find: skipped " + bad + ": " + reason + "\n";
        EXPECT_NE(run.err.find(line), std::string::npos) << line << "\n" << run.err;
    }
    // One progress line per processed image (stderr is not a terminal).
    EXPECT_NE(run.err.find("velmar-find: 1/4 good1.png: 0 faces\n"), std::string::npos) << run.err;
    // The numbers run over the four arguments, skipped ones included: the good files are 1/4 and
    // 4/4, with 2 and 3 going to the two bad ones.
    EXPECT_NE(run.err.find("velmar-find: 4/4 good2.jpg: 0 faces\n"), std::string::npos) << run.err;
}

// A table of command lines with the status and text expected of each: 0 when all went well, 1 when
// something was skipped and the rest was written, 2 when the run was refused.
TEST(VelmarFind, ExitStatuses)
{
    scoped_workdir dir;
    // The names hold an escape and a tab, the two-byte UTF-8 form of the control character U+009B,
    // and an ordinary accented letter beside a backslash. The first two must be escaped in
    // messages, the last must stay as it is.
    write_tiny_images(dir.path(), {"ok.png", "second.png", "red\033[31m\t.png",
                                   "csi\xc2\x9b.png", "caf\xc3\xa9 \\x.png", "locked/in.png"});
    write_file(dir.path() / "text.txt", "hello\n");
    // Lacks just faces_left_small.dat. The default search fails on this folder and the one with
    // --no-small works, which shows that a run asks only for the models it uses.
    fs::create_directory(dir.path() / "partial_models");
    for (const char* name : model_files)
        if (std::string(name) != "faces_left_small.dat")
            fs::copy_file(fs::path(models) / name, dir.path() / "partial_models" / name);
    write_file(dir.path() / "list1", "ok.png\n");
    write_file(dir.path() / "list2", "second.png\n");
    // The length is given because a string built from the literal alone would end at the first
    // NUL. "ok.png" and "second.png" with a NUL after each take 7 + 11 = 18 bytes.
    write_file(dir.path() / "nul_list", std::string("ok.png\0second.png\0", 18));
    // 45 levels of 100 bytes: past PATH_MAX (4096).
    make_nested_folders(dir.path() / "deep", std::string(100, 'd'), 45);
    fs::create_directory(dir.path() / "readonly");
    fs::permissions(dir.path() / "readonly", fs::perms::owner_write | fs::perms::group_write |
                                                 fs::perms::others_write, fs::perm_options::remove);
    // Has to come after write_tiny_images, which puts a file into this folder, and before the
    // probe in the next statement, which expects the folder to be unreadable.
    fs::permissions(dir.path() / "locked", fs::perms::none);
    const auto denied = without_permission_override(dir.path() / "locked");

    // An empty err_part or out_part demands that the stream is empty, while an empty err_also asks
    // for nothing. A new row that prints something must therefore name a part of it.
    struct row {
        std::vector<std::string> args;
        int status;
        std::string err_part;  // expected on standard error ("" for nothing)
        std::string out_part;  // expected on standard output
        std::string err_also = "";  // a second part expected on standard error
        bool unprivileged = false;  // run without the power to pass file permissions
    };
    // Order matters in rows that expect an early refusal. The row with "ok.png" before "--models"
    // ends in an option without its value, and the bad job counts are refused although no model
    // folder is given.
    const std::vector<row> rows = {
        {{"--models", models, "ok.png"}, 0, "velmar-find: 1/1 ok.png: 0 faces\n", "<image file='ok.png' size='"},
        {{"-q", "--models", models, "ok.png"}, 0, "", "<image file='ok.png' size='"},
        {{"--models", models, "ok.png", "text.txt"}, 1, "velmar-find: skipped text.txt: ", "ok.png"},
        {{}, 2, "Usage: velmar-find", ""},
        {{"--bogus", "ok.png"}, 2, "Usage: velmar-find", ""},
        {{"ok.png", "--models"}, 2, "Usage: velmar-find", ""},
        {{"-j", "0", "ok.png"}, 2, "job count", ""},
        {{"--jobs=x", "ok.png"}, 2, "job count", ""},
        {{"--memory", "-5", "ok.png"}, 2, "memory size", ""},
        {{"--models", models, "-j2", "--jobs", "3", "ok.png"}, 0, "1/1 ok.png", "ok.png"},
        {{"--models", "partial_models", "ok.png"}, 2, "faces_left_small.dat", ""},
        {{"--models", "partial_models", "--no-small", "ok.png"}, 0, "1/1 ok.png", "ok.png"},
        {{"--models", "no_such_folder", "ok.png"}, 2, "no_such_folder", ""},
        {{"ok.png"}, 2, "faces_", ""},  // no model files in the working folder
        {{"-h"}, 0, "", "Usage: velmar-find"},
        // Control bytes in names are escaped; other names stay byte for byte.
        {{"--csv", "--models", models, "red\033[31m\t.png"}, 0,
         "velmar-find: 1/1 red\\033[31m\\t.png: 0 faces\n", "red\033[31m\t.png,,,,,,,"},
        {{"--csv", "--models", models, "csi\xc2\x9b.png", "gone\n\177.png"}, 1,
         "velmar-find: 1/2 csi\\302\\233.png: 0 faces\n", "csi\xc2\x9b.png,,,,,,,",
         "velmar-find: skipped gone\\n\\177.png: cannot open"},
        {{"--bogus\033[2J", "ok.png"}, 2, "unknown option --bogus\\033[2J\n", ""},
        {{"--models", models, "caf\xc3\xa9 \\x.png"}, 0,
         "velmar-find: 1/1 caf\xc3\xa9 \\x.png: 0 faces\n", "caf\xc3\xa9 \\x.png"},
        // Lists: NUL-separated ones need -0, a folder is none, each one counts.
        {{"--models", models, "--files-from", "nul_list"}, 2,
         "velmar-find: the list nul_list holds NUL bytes: give -0", ""},
        {{"--models", models, "-0", "--files-from", "nul_list"}, 0, "2/2 second.png", "second.png"},
        {{"--models", models, "--files-from", "."}, 2, "cannot read the list .: it is a folder", ""},
        {{"--models", models, "--files-from", "list1", "--files-from=list2"}, 0,
         "1/2 ok.png: 0 faces\nvelmar-find: 2/2 second.png: 0 faces\n", "second.png"},
        {{"--files-from", "-", "--files-from", "-"}, 2, "standard input can be read as a list only once", ""},
        // Every reported problem counts as skipped.
        {{"--models", models, "ok.png", "locked"}, 1, "velmar-find: skipped locked: Permission denied\n",
         "ok.png", "velmar-find: 1 images, 0 faces, 1 skipped, ", true},
        {{"--models", models, "deep"}, 1, ": File name too long\n", "<images>",
         "velmar-find: 0 images, 0 faces, 1 skipped, "},
        {{"--models", models, "-o", "readonly/out.xml", "ok.png"}, 2,
         "cannot write readonly/out.xml: the folder readonly is not writable", "", "", true},
    };
    std::size_t not_run = 0;
    for (const auto& r : rows) {
        // Such a row would prove nothing when run with the power to pass file permissions, so it
        // is counted and left out. This also ensures that `denied` holds a value where it is
        // dereferenced below.
        if (r.unprivileged && !denied) {
            ++not_run;
            continue;
        }
        const run_result run =
            run_find(r.args, dir.path(), {"/dev/null", 0, r.unprivileged ? *denied : std::vector<std::string>{}});
        std::string args;
        for (const auto& a : r.args)
            args += a + " ";
        EXPECT_EQ(run.status, r.status) << args << "\n" << run.err;
        if (r.err_part.empty())
            EXPECT_EQ(run.err, "") << args;
        else
            EXPECT_NE(run.err.find(r.err_part), std::string::npos) << args << "\n" << run.err;
        // Searching for an empty string succeeds at position 0, so rows without a second part pass
        // here without a special case.
        EXPECT_NE(run.err.find(r.err_also), std::string::npos) << args << "\n" << run.err;
        if (r.out_part.empty())
            EXPECT_EQ(run.out, "") << args;
        else
            EXPECT_NE(run.out.find(r.out_part), std::string::npos) << args << "\n" << run.out;
        // No control byte reaches standard error but the line feeds.
        EXPECT_EQ(std::count_if(run.err.begin(), run.err.end(),
                                [](unsigned char c) { return (c < 0x20 && c != '\n') || c == 0x7F; }),
                  0) << args << "\n" << run.err;
    }
    // Gives the owner's access back, since a folder without any permission bits cannot be listed
    // or emptied by an ordinary user.
    fs::permissions(dir.path() / "locked", fs::perms::owner_all);
    fs::permissions(dir.path() / "readonly", fs::perms::owner_all);
    // Comes after the loop so that the other rows have been checked by now. The skip makes the gap
    // visible in the test report instead of letting it pass unnoticed.
    if (not_run > 0)
        GTEST_SKIP() << not_run << " rows need a user held to file permissions (as root: setpriv "
                     << "dropping CAP_DAC_OVERRIDE), which cannot be arranged here";
}

// Makes runs fail at different stages, from loading the models to writing the output, and checks
// after each that the earlier dataset is still there byte for byte.
TEST(VelmarFind, FailedRunLeavesNoPartialFile)
{
    scoped_workdir dir;
    write_tiny_images(dir.path(), {"ok.png"});
    // This text is compared as bytes and never parsed, so it need not be a full dataset.
    const std::string old_dataset = "<dataset>an earlier dataset</dataset>\n";
    write_file(dir.path() / "out/kept.xml", old_dataset);
    fs::create_directory(dir.path() / "damaged_models");
    for (const char* name : model_files)
        fs::copy_file(fs::path(models) / name, dir.path() / "damaged_models" / name);
    const std::string whole = read_file(dir.path() / "damaged_models/faces_right.dat");
    // Half of a model file: it exists and opens, so the failure comes while it is being read,
    // unlike in the folder where files are missing.
    write_file(dir.path() / "damaged_models/faces_right.dat", whole.substr(0, whole.size() / 2));
    fs::create_directory(dir.path() / "missing_models");
    fs::copy_file(fs::path(models) / "faces_left.dat", dir.path() / "missing_models/faces_left.dat");
    write_file(dir.path() / "a_file", "x");

    // Enough images for more than 1 KiB of output.
    std::vector<std::string> many_images = {"--models", models, "-o", "out/kept.xml"};
    // Each entry starts with <image file='ok.png' size=' which is 27 characters, so 60 of them
    // take at least 1620 bytes and pass the limit of 1024 set in the last row.
    many_images.insert(many_images.end(), 60, "ok.png");

    // `target` serves the failure messages alone; the path the program really gets is in `args`. A
    // limit of 0 marks the rows whose failure has another cause.
    struct row {
        std::vector<std::string> args;
        std::string target;
        int size_limit_kib;
    };
    const std::vector<row> rows = {
        {{"--models", "missing_models", "-o", "out/kept.xml", "ok.png"}, "out/kept.xml", 0},
        {{"--models", "damaged_models", "-o", "out/kept.xml", "ok.png"}, "out/kept.xml", 0},
        {{"--models", "missing_models", "-o", "out/new.xml", "ok.png"}, "out/new.xml", 0},
        {{"--models", models, "-o", "no_such_dir/new.xml", "ok.png"}, "no_such_dir/new.xml", 0},
        {{"--models", models, "-o", "a_file/new.xml", "ok.png"}, "a_file/new.xml", 0},
        {{"--models", models, "-o", "out", "ok.png"}, "out", 0},
        {many_images, "out/kept.xml, writing fails", 1},
    };
    for (const auto& r : rows) {
        const run_result run = run_find(r.args, dir.path(), {"/dev/null", r.size_limit_kib, {}});
        EXPECT_EQ(run.status, 2) << r.target << "\n" << run.err;
        EXPECT_FALSE(run.err.empty());
        // Only what was there before: no temporary file, no new file; a
        // run that failed while writing keeps its journal, the resume point.
        std::vector<std::string> in_out;
        for (const auto& entry : fs::directory_iterator(dir.path() / "out"))
            in_out.push_back(entry.path().filename().string());
        // A directory is listed in no particular order, so the names are sorted before they are
        // compared.
        std::sort(in_out.begin(), in_out.end());
        std::vector<std::string> expected_files = {"kept.xml"};
        if (r.size_limit_kib > 0)
            expected_files.push_back("kept.xml.journal");
        EXPECT_EQ(in_out, expected_files) << r.target;
        // Without this the journal of one row would be found by the next run and counted among its
        // files. Removing a file that is not there is no error, so the rows without a journal need
        // no test.
        fs::remove(dir.path() / "out/kept.xml.journal");
        EXPECT_EQ(read_file(dir.path() / "out/kept.xml"), old_dataset) << r.target;
        // The program must not make the missing folder of an output path.
        EXPECT_FALSE(fs::exists(dir.path() / "no_such_dir"));
    }

    // A successful run replaces the dataset, and leaves nothing else.
    const run_result run = run_find({"--models", models, "-o", "out/kept.xml", "ok.png"}, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(read_dataset(dir.path() / "out/kept.xml").images.size(), 1u);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() / "out"), fs::directory_iterator()), 1);
}

// Tries several ways to name an input as the output. The message must give the input by the name
// under which it was taken, whatever spelling -o used.
TEST(VelmarFind, OutputThatIsAnInputIsRefusedAndUntouched)
{
    scoped_workdir dir;
    write_tiny_images(dir.path(), {"photo.jpg", "tree/inside.png"});
    fs::create_symlink("photo.jpg", dir.path() / "link.jpg");
    const std::string photo = read_file(dir.path() / "photo.jpg");
    const std::string inside = read_file(dir.path() / "tree/inside.png");
    struct row {
        std::vector<std::string> args;
        std::string input;
    };
    // The second row needs files compared rather than names, as "./photo.jpg" and "photo.jpg"
    // differ as text. The third goes through a symbolic link, and the last meets the input by
    // walking a folder.
    const std::vector<row> rows = {
        {{"-o", "photo.jpg", "photo.jpg"}, "photo.jpg"},
        {{"-o", "./photo.jpg", "other.png", "photo.jpg"}, "photo.jpg"},
        {{"-o", "link.jpg", "photo.jpg"}, "photo.jpg"},
        {{"-o", "tree/inside.png", "tree"}, "tree/inside.png"},
    };
    for (const auto& r : rows) {
        std::vector<std::string> args = {"--models", models};
        args.insert(args.end(), r.args.begin(), r.args.end());
        const run_result run = run_find(args, dir.path());
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_NE(run.err.find("is the input " + r.input), std::string::npos) << run.err;
        EXPECT_EQ(read_file(dir.path() / "photo.jpg"), photo);
        EXPECT_EQ(read_file(dir.path() / "tree/inside.png"), inside);
        // A link replaced by a regular file would leave photo.jpg intact and still lose the link,
        // so it is checked separately.
        EXPECT_TRUE(fs::is_symlink(dir.path() / "link.jpg"));
    }
}

// Output that replaces a file by renaming could lose the old permissions or turn a link into a
// regular file. Both are checked after runs on three existing targets.
TEST(VelmarFind, ExistingTargetKeepsItsModeAndLinksAreWrittenThrough)
{
    scoped_workdir dir;
    write_tiny_images(dir.path(), {"ok.png"});
    write_file(dir.path() / "private.xml", "old\n");
    fs::permissions(dir.path() / "private.xml", fs::perms::owner_read | fs::perms::owner_write);
    write_file(dir.path() / "real/data.xml", "old\n");
    fs::create_symlink("real/data.xml", dir.path() / "data.xml");
    // Makes a chain of two links: link_to_link.xml leads to data.xml and that to real/data.xml.
    // Resolving one step would still end at a link, which must not be replaced.
    fs::create_symlink("data.xml", dir.path() / "link_to_link.xml");

    for (const std::string target : {"private.xml", "data.xml", "link_to_link.xml"}) {
        const run_result run = run_find({"--models", models, "-o", target, "ok.png"}, dir.path());
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(read_dataset(dir.path() / target).images.size(), 1u) << target;
    }
    // The file was set to read and write for its owner alone, and a new file made with default
    // permissions would usually be readable by others too.
    EXPECT_EQ(fs::status(dir.path() / "private.xml").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_TRUE(fs::is_symlink(dir.path() / "data.xml"));
    EXPECT_TRUE(fs::is_symlink(dir.path() / "link_to_link.xml"));
    EXPECT_EQ(read_dataset(dir.path() / "real/data.xml").images.size(), 1u);
    // Nothing else was left in either folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() / "real"), fs::directory_iterator()), 1);
    // The five entries are ok.png, private.xml, the folder real and the two links, so a temporary
    // file left here would make six.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 5);
}

// Writes to targets that must not be replaced by a new file. Making the device nodes takes the
// privilege for mknod, and without it the assertions below stop the test.
TEST(VelmarFind, OutputIntoDevicesFifosAndPipesIsWrittenWhereItIs)
{
    scoped_workdir dir;
    write_tiny_images(dir.path(), {"ok.png"});
    // The dataset as written to standard output. It is the reference for what must come out of the
    // FIFO and the pipe.
    const run_result plain = run_find({"-q", "--models", models, "ok.png"}, dir.path());
    ASSERT_EQ(plain.status, 0) << plain.err;
    // Devices made here, like /dev/null, so that no mistake can harm the real one.
    ASSERT_EQ(::mknod((dir.path() / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    // Device 1, 7 is the kernel's "full" device: it can be opened, but each write fails with "no
    // space left". The run must notice that and end with status 2.
    ASSERT_EQ(::mknod((dir.path() / "full").c_str(), S_IFCHR | 0666, makedev(1, 7)), 0);
    fs::create_symlink("null", dir.path() / "link_to_null");
    ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);

    // A kind of 0 leaves out the check of the file type at the end, as /dev/stdout is not one of
    // the targets made here.
    struct row {
        std::string target;
        mode_t kind;  // what the target is afterwards
        int status;
        bool read_back;  // the dataset comes out of the target
    };
    const std::vector<row> rows = {
        {"null", S_IFCHR, 0, false},
        {"link_to_null", S_IFLNK, 0, false},
        {"full", S_IFCHR, 2, false},
        {"fifo", S_IFIFO, 0, true},
        {"/dev/stdout", 0, 0, true},  // into a pipe
    };
    for (const auto& r : rows) {
        const std::vector<std::string> args = {"-q", "--models", models, "-o", r.target, "ok.png"};
        run_result run;
        std::string read_back;
        if (r.target == "/dev/stdout") {
            // The shell takes the first argument after the command text as $0, here the program,
            // and the rest as "$@". Passing them this way avoids quoting paths inside the command.
            std::string command = "\"$0\" \"$@\" | cat > piped.xml";
            std::vector<std::string> shell = {"/bin/bash", "-c", command, VELMAR_FIND_PROGRAM, "--engine", "hog"};
            shell.insert(shell.end(), args.begin(), args.end());
            run.status = spawn_program(shell, "", "", "");
            read_back = read_file(dir.path() / "piped.xml");
        } else {
            // The FIFO's reader is open first, without waiting for a writer;
            // the dataset fits the FIFO's buffer.
            const int fifo = r.kind == S_IFIFO ? ::open(r.target.c_str(), O_RDONLY | O_NONBLOCK) : -1;
            run = run_find(args, dir.path());
            char buffer[65536];
            // Once the run has ended no writer is left, so after the buffered bytes read returns 0
            // and the loop stops. For the other targets the descriptor is -1 and nothing is read.
            for (ssize_t got; fifo >= 0 && (got = ::read(fifo, buffer, sizeof buffer)) > 0;)
                read_back.append(buffer, static_cast<std::size_t>(got));
            if (fifo >= 0)
                ::close(fifo);
        }
        EXPECT_EQ(run.status, r.status) << r.target << "\n" << run.err;
        EXPECT_EQ(read_back, r.read_back ? plain.out : "") << r.target;
        if (r.kind != 0) {
            struct stat info {};
            // Uses lstat so that a link is seen as a link; stat would follow it and report the
            // device behind it.
            ASSERT_EQ(::lstat((dir.path() / r.target).c_str(), &info), 0) << r.target;
            EXPECT_EQ(info.st_mode & S_IFMT, r.kind) << r.target;
        }
    }
    // Nothing was left beside the targets.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 6);
}

// Starts the program itself instead of through run_find, since it needs the process id to send a
// signal while the run is still at work.
TEST(VelmarFind, InterruptedRunLeavesItsJournalAndNoPartialOutput)
{
    scoped_workdir dir;
    write_file(dir.path() / "out.xml", "old\n");
    std::vector<std::string> argv_text = {VELMAR_FIND_PROGRAM, "--engine", "hog", "-q", "--very-small", "--models",
                                          models, "-o", "out.xml"};
    // The same photo 40 times, with the slower search for very small faces, keeps the run busy
    // long enough to be interrupted.
    argv_text.insert(argv_text.end(), 40, sample("2008_002506.jpg"));
    // The pointers lead into the strings of argv_text, which must not be changed or grown from
    // here on. The null pointer added last ends the list, as posix_spawn requires.
    std::vector<char*> argv;
    for (auto& arg : argv_text)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    // The files beside out.xml other than itself.
    auto others = [&] {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir.path()))
            if (entry.path().filename() != "out.xml")
                names.push_back(entry.path().filename().string());
        return names;
    };
    const std::vector<std::string> journal_only = {"out.xml.journal"};
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        // A journal left by the signal before would make begun() true at once, and the signal
        // could then arrive before the new run had started its work.
        fs::remove(dir.path() / "out.xml.journal");
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
        // Wait until the run has begun its journal: the file is there and
        // holds the dataset's header.
        const auto begun = [&] {
            return fs::exists(dir.path() / "out.xml.journal") &&
                   read_file(dir.path() / "out.xml.journal").rfind(velmar::dataset_header(), 0) == 0;
        };
        // Polls 6000 times at 5 ms, so it waits about 30 seconds before giving up.
        for (int i = 0; i < 6000 && !begun(); ++i)
            usleep(5'000);
        if (!begun()) {
            // FAIL returns from the test, so the child is ended and collected first; otherwise it
            // would go on working in the folder.
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            FAIL() << "no journal begun before signal " << signal;
        }
        EXPECT_EQ(others(), journal_only) << signal;
        kill(pid, signal);
        int status = 0;
        waitpid(pid, &status, 0);
        // The program has to die of the signal itself, not exit with a status of its own, so that
        // a calling shell can tell that it was interrupted.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << signal;
        EXPECT_EQ(others(), journal_only) << signal;
        EXPECT_EQ(read_file(dir.path() / "out.xml"), "old\n");
        EXPECT_EQ(read_file(dir.path() / "out.xml.journal").rfind(velmar::dataset_header(), 0), 0u);
    }
}

// Gives one run odd names, damaged files and an oversized image, then a second run the files that
// are extreme in size or structure. In both the good files must still be written, in order.
TEST(VelmarFind, HostileInputsAreSkippedAndTheRestProcessed)
{
    scoped_workdir dir;
    write_tiny_images(dir.path(), {"ok.png", "it's.png", "say \"x\".png", "a<b>.png", "new\nline.png",
                                   "Tom & Jerry.png", "caf\xc3\xa9 \xe9.png"});
    ASSERT_EQ(::mkfifo((dir.path() / "fifo.png").c_str(), 0600), 0);
    const std::string whole = read_file(sample("2008_002506.jpg"));
    write_file(dir.path() / "cut.jpg", whole.substr(0, whole.size() / 2));
    // With 600000 pixels it passes the limit of 200000 given below, while the tiny images have 768
    // each.
    dlib::array2d<unsigned char> big(600, 1000);
    dlib::assign_all_pixels(big, 90);
    dlib::save_png(big, (dir.path() / "big.png").string());

    const run_result run = run_find({"--models", models, "--max-pixels", "200000", "-o", "out.xml",
                                     "ok.png", "fifo.png", "cut.jpg", "it's.png", "say \"x\".png",
                                     "a<b>.png", "new\nline.png", "Tom & Jerry.png",
                                     "caf\xc3\xa9 \xe9.png", "big.png"},
                                    dir.path());
    EXPECT_EQ(run.status, 1) << run.err;
    for (const std::string& line : std::vector<std::string>
         {"skipped fifo.png: cannot open: not a regular file", "skipped cut.jpg: damaged JPEG",
          "skipped a<b>.png: " + velmar::xml_name_problem("a<b>.png"),
          // the line feed of the name escaped in the progress line
          "skipped new\\nline.png: " + velmar::xml_name_problem("new\nline.png"),
          "skipped Tom & Jerry.png: " + velmar::xml_name_problem("Tom & Jerry.png"),
          "skipped big.png: too large: 1000 x 600 is 600000 pixels, more than the 200000 allowed"})
        EXPECT_NE(run.err.find(line), std::string::npos) << line << "\n" << run.err;
    const auto data = read_dataset(dir.path() / "out.xml");
    std::vector<std::string> files;
    for (const auto& image : data.images)
        files.push_back(image.filename);
    const std::vector<std::string> carried = {"ok.png", "it's.png", "say \"x\".png",
                                              "caf\xc3\xa9 \xe9.png"};
    EXPECT_EQ(files, carried);
    // A standard XML parser reads the same names, each character taken back
    // to its ISO-8859-1 byte.
    write_file(dir.path() / "expected.txt", [&] {
        std::string text;
        for (const auto& name : carried)
            text += name + "\n";
        return text;
    }());
    // The script exits with the result of "names differ", so equal names give 0 and a difference
    // gives 1. A file that the parser rejects also ends with a status other than 0.
    EXPECT_EQ(spawn_program({"/usr/bin/python3", "-c",
                             "import sys, xml.etree.ElementTree as E\n"
                             "names = b''.join(i.get('file').encode('latin-1') + b'\\n'"
                             " for i in E.parse(sys.argv[1]).iter('image'))\n"
                             "sys.exit(names != open(sys.argv[2], 'rb').read())",
                             (dir.path() / "out.xml").string(), (dir.path() / "expected.txt").string()},
                            "", "", ""),
              0);

    // A bad --max-pixels is a usage error.
    EXPECT_EQ(run_find({"--max-pixels", "lots", "ok.png"}, dir.path()).status, 2);
    EXPECT_EQ(run_find({"--max-pixels", "0", "ok.png"}, dir.path()).status, 2);

    // Photos that once crashed or hung the run: very wide rows (dlib's grey
    // resize wrote past them once enlarged for small faces), as PNG and as a
    // small RLE8 bitmap, and a DNG with one flipped byte (dlib's decoder
    // spun on it). The wide ones are processed, the DNG is skipped as damaged.
    // TIFF and WebP headers that promise more pixels than allowed are
    // refused by their size before anything is decoded.
    struct row {
        std::string name;
        std::string skipped;  // the reason; "" when processed
    };
    const std::vector<row> rows = {
        {"wide.png", ""},
        {"wide_rle8.bmp", ""},
        {"flipped.dng", "damaged"},
        {"huge.tif", "too large: 30000 x 30000"},
        {"huge.webp", "too large: 16000 x 16000"},
    };
    write_file(dir.path() / "huge.tif", tiff_bomb(30000, 30000));
    write_file(dir.path() / "huge.webp", webp_bomb(16000, 16000));
    dlib::array2d<unsigned char> wide(40, 46000);
    // The remainder keeps values within 0 to 250, so the cast loses nothing: row 1, column 36
    // gives 252 + 3 = 255 and becomes 4.
    for (long r = 0; r < wide.nr(); ++r)
        for (long c = 0; c < wide.nc(); ++c)
            wide[r][c] = static_cast<unsigned char>((c * 7 + r * 3) % 251);
    dlib::save_png(wide, (dir.path() / "wide.png").string());
    write_file(dir.path() / "wide_rle8.bmp", rle8_bitmap(46000, 40));
    dlib::array2d<dlib::rgb_pixel> picture(150, 200);
    for (long r = 0; r < picture.nr(); ++r)
        for (long c = 0; c < picture.nc(); ++c)
            picture[r][c] = dlib::rgb_pixel(r + c, r * c % 13, c);
    dlib::save_dng(picture, (dir.path() / "flipped.dng").string());
    std::string dng = read_file(dir.path() / "flipped.dng");
    // Flips the lowest bit of the byte in the middle of the file, far from the header, so the
    // damage is met while decoding.
    dng[dng.size() / 2] ^= 1;
    write_file(dir.path() / "flipped.dng", dng);

    std::vector<std::string> args = {"--models", models, "-o", "rows.xml"};
    // Filled in the order of the arguments, which is also the order expected in the dataset.
    std::vector<std::string> processed;
    for (const auto& r : rows) {
        args.push_back(r.name);
        if (r.skipped.empty())
            processed.push_back(r.name);
    }
    const run_result hostile = run_find(args, dir.path());
    EXPECT_EQ(hostile.status, 1) << hostile.err;
    for (const auto& r : rows)
        if (!r.skipped.empty()) {
            EXPECT_NE(hostile.err.find("skipped " + r.name + ": " + r.skipped), std::string::npos)
                << r.name << "\n" << hostile.err;
        }
    std::vector<std::string> written;
    for (const auto& image : read_dataset(dir.path() / "rows.xml").images)
        written.push_back(image.filename);
    EXPECT_EQ(written, processed);
}

// Memory that runs out while a photo is searched: the photo is skipped with
// a reason that says what for, and the others are written. (Under
// AddressSanitizer an address-space limit would stop the sanitizer itself.)
TEST(VelmarFind, MemoryThatRunsOutIsSaidAndTheOtherPhotosWritten)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "an address-space limit and AddressSanitizer do not mix";
#endif
    scoped_workdir dir;
    write_tiny_images(dir.path(), {"ok.png"});
    // 12 megapixels of noise: decoding fits in the limit, the net over the
    // photo enlarged twice (--very-small) does not. (Enlarged once, it now
    // fits: the net holds a few rows of each layer, about 0.7 GB in all.)
    dlib::array2d<dlib::rgb_pixel> big(3000, 4000);
    // The default generator starts from a fixed seed, so the photo is the same in each run of the
    // test and so is its need for memory.
    dlib::rand rnd;
    for (long r = 0; r < big.nr(); ++r)
        for (long c = 0; c < big.nc(); ++c)
            big[r][c] = dlib::rgb_pixel(rnd.get_random_8bit_number(), rnd.get_random_8bit_number(), 90);
    dlib::save_jpeg(big, (dir.path() / "big.jpg").string(), 80);
    run_setup limited;
    // The limit is put on the started program alone, through prlimit, so that the test process
    // keeps its own address space.
    limited.prefix = {"/usr/bin/prlimit", "--as=1500000000"};
    // One job keeps a second image from sharing the limit. The big photo comes first, so ok.png
    // shows that the program still works after memory ran out.
    const run_result run = run_find({"-j", "1", "--neural", "--very-small", "--models", models, "-o", "out.xml",
                                     "big.jpg", "ok.png"},
                                    dir.path(), limited);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("skipped big.jpg: not enough memory to search it"), std::string::npos) << run.err;
    // The text of the C++ exception must not stand in for a reason the user can understand.
    EXPECT_EQ(run.err.find("bad_alloc"), std::string::npos) << run.err;
    const auto data = read_dataset(dir.path() / "out.xml");
    ASSERT_EQ(data.images.size(), 1u);
    EXPECT_EQ(data.images[0].filename, "ok.png");
}

// Damages one model file and then replaces another by a FIFO. Both must end the run with status 2
// and a message naming the file.
TEST(VelmarFind, DamagedModelIsOneLineAndExitTwo)
{
    scoped_workdir dir;
    write_tiny_images(dir.path(), {"ok.png"});
    fs::create_directory(dir.path() / "m");
    for (const char* name : model_files)
        fs::copy_file(fs::path(models) / name, dir.path() / "m" / name);
    std::string bytes = read_file(dir.path() / "m/faces_right.dat");
    bytes[7] ^= 1;  // dlib itself fails an assertion on this byte
    write_file(dir.path() / "m/faces_right.dat", bytes);

    const run_result run = run_find({"--models", "m", "-o", "out.xml", "ok.png"}, dir.path());
    EXPECT_EQ(run.status, 2);
    // Counts line feeds: exactly one means a single message, without further lines from the
    // library or a usage text.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_NE(run.err.find("faces_right.dat: damaged model file"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(dir.path() / "out.xml"));

    // A model file that is a FIFO is refused at once.
    fs::remove(dir.path() / "m/faces_left.dat");
    // Opening a FIFO for reading normally waits until a writer appears, and none does here. If the
    // program opened it like a regular file, the run would never return.
    ASSERT_EQ(::mkfifo((dir.path() / "m/faces_left.dat").c_str(), 0600), 0);
    const run_result fifo = run_find({"--models", "m", "--no-small", "ok.png"}, dir.path());
    EXPECT_EQ(fifo.status, 2);
    EXPECT_NE(fifo.err.find("faces_left.dat: cannot open: not a regular file"), std::string::npos)
        << fifo.err;
}
