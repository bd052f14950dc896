// velmar-find --neural, run as a subprocess: dlib's own net is the oracle for
// its boxes; the output is the same bytes for any -j; --small finds faces too
// small for the net at the photo's own scale.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include <dlib/image_io.h>
#include <dlib/image_transforms/interpolation.h>

#include "neural/dlib_face_net.h"
#include "tests/support/read_file.h"
#include "tests/support/spawn_program.h"
#include "tests/support/temp_dir.h"

namespace {

// The symbolic link in the models folder and the oracle's deserialize both use this path, so the
// program and the test run the same weights.
const std::string net_file = std::string(VELMAR_DLIB_MODELS_DIR) + "/mmod_human_face_detector.dat";
const std::string sample = std::string(VELMAR_SAMPLES_DIR) + "/2008_001009.jpg";

struct csv_face {
    dlib::rectangle rect;
    double confidence;
    // Taken from the seventh cell of a row; the --neural runs expect the text "neural" here.
    std::string model;
};

// Returns one entry per face row, in file order, so callers may compare by index. Cells are split
// at every comma with no regard to quotes, so paths must hold no comma. A trailing empty cell is
// not counted by getline, so the last column must be filled for a row to reach ten cells.
std::vector<csv_face> parse_csv(const std::string& text)
{
    std::vector<csv_face> faces;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> cells;
        std::istringstream fields(line);
        std::string cell;
        while (std::getline(fields, cell, ','))
            cells.push_back(cell);
        // path, the face's six fields (empty for an image without faces),
        // the file's size and mtime, the search
        if (cells.size() != 10 || cells[1].empty())
            continue;
        // The cells come in the order dlib::rectangle takes them: left, top, right, bottom. A cell
        // that does not start with a number makes stol or stod throw, which fails the test.
        faces.push_back({dlib::rectangle(std::stol(cells[1]), std::stol(cells[2]), std::stol(cells[3]),
                                         std::stol(cells[4])),
                         std::stod(cells[5]), cells[6]});
    }
    return faces;
}

// A models folder holding the face net (and nothing else).
class neural_find : public testing::Test {
protected:
    // Runs before each test on a new fixture object. A link stands in for a copy of the net, so a
    // test must replace the link and not write through it.
    void SetUp() override
    {
        std::filesystem::create_directory(models_);
        std::filesystem::create_symlink(net_file, models_ + "/mmod_human_face_detector.dat");
    }
    // Returns the program's exit status. The test's own arguments follow the fixed ones, standard
    // output goes to `out`, and the errors go to errors.txt, which each run in a test shares.
    int run(std::vector<std::string> args, const std::string& out)
    {
        std::vector<std::string> argv = {VELMAR_FIND_PROGRAM, "--neural", "-q", "--csv", "--models", models_};
        argv.insert(argv.end(), args.begin(), args.end());
        return spawn_program(argv, "", out, dir_.file("errors.txt"));
    }
    // Must be declared before models_, whose initializer calls dir_.file: members are initialized
    // in order of declaration.
    temp_dir dir_;
    std::string models_ = dir_.file("models");
};

TEST_F(neural_find, gives_dlibs_net_boxes_labelled_neural)
{
    const std::string out = dir_.file("faces.csv");
    ASSERT_EQ(run({sample}, out), 0) << read_file(dir_.file("errors.txt"));
    const auto faces = parse_csv(read_file(out));

    velmar::dlib_face_net net;
    // The oracle runs the net in this process on the unscaled photo, with none of the program's
    // own search code.
    dlib::deserialize(net_file) >> net;
    dlib::matrix<dlib::rgb_pixel> image;
    dlib::load_image(image, sample);
    const auto expected = net(image);
    ASSERT_FALSE(expected.empty());
    // The loop below indexes both lists with one counter, so a different length has to end the
    // test here.
    ASSERT_EQ(faces.size(), expected.size());
    for (std::size_t i = 0; i < faces.size(); ++i) {
        EXPECT_EQ(faces[i].rect, expected[i].rect);
        // The confidence has passed through decimal text, so it is compared with a tolerance,
        // while the integer box edges must match exactly.
        EXPECT_NEAR(faces[i].confidence, expected[i].detection_confidence, 1e-3);
        EXPECT_EQ(faces[i].model, "neural");
    }
}

TEST_F(neural_find, writes_the_same_bytes_for_any_job_count)
{
    // Three photos made here: the sample, mirrored, and shrunk.
    dlib::array2d<dlib::rgb_pixel> image, flipped, shrunk(300, 225);
    dlib::load_image(image, sample);
    dlib::flip_image_left_right(image, flipped);
    // resize_image fills the size the target already has, here 300 rows by 225 columns.
    dlib::resize_image(image, shrunk);
    const std::string photos = dir_.file("photos");
    std::filesystem::create_directory(photos);
    dlib::save_png(image, photos + "/a.png");
    dlib::save_png(flipped, photos + "/b.png");
    dlib::save_png(shrunk, photos + "/c.png");

    // The run with one job sets the reference, and the runs with two and three jobs must repeat it
    // byte for byte.
    std::string first;
    for (const char* jobs : {"1", "2", "3"}) {
        const std::string out = dir_.file(std::string("faces") + jobs + ".csv");
        ASSERT_EQ(run({"-j", jobs, photos}, out), 0);
        const std::string text = read_file(out);
        if (first.empty())
            first = text;
        EXPECT_EQ(text, first) << "-j " << jobs;
    }
    // Equal but empty outputs would pass the loop, so this asks for at least four faces over the
    // three photos.
    EXPECT_GE(parse_csv(first).size(), 4u);
}

TEST_F(neural_find, small_finds_faces_below_the_nets_own_scale)
{
    // The sample shrunk until its faces (about 80 pixels) are near 30.
    dlib::array2d<dlib::rgb_pixel> image, shrunk;
    dlib::load_image(image, sample);
    // Multiplying before dividing matters in integers: 3 / 8 alone is 0. A face of 80 pixels
    // becomes 80 * 3 / 8 = 30.
    shrunk.set_size(image.nr() * 3 / 8, image.nc() * 3 / 8);
    dlib::resize_image(image, shrunk);
    const std::string photo = dir_.file("small.png");
    dlib::save_png(shrunk, photo);

    const std::string plain = dir_.file("plain.csv"), small = dir_.file("small.csv");
    ASSERT_EQ(run({photo}, plain), 0);
    ASSERT_EQ(run({"--small", photo}, small), 0);
    const auto without = parse_csv(read_file(plain));
    const auto with = parse_csv(read_file(small));
    EXPECT_GT(with.size(), without.size());
}

TEST_F(neural_find, refuses_a_damaged_net_and_upright)
{
    // The link has to go first: opening it for writing would follow it and truncate the real net
    // that the other tests use.
    std::filesystem::remove(models_ + "/mmod_human_face_detector.dat");
    const std::string good = read_file(net_file);
    // The stream is a temporary, closed at the end of this statement, so the shortened file is
    // complete before the program starts.
    std::ofstream(models_ + "/mmod_human_face_detector.dat", std::ios::binary) << good.substr(0, good.size() / 3);
    EXPECT_EQ(run({sample}, dir_.file("out.csv")), 2);
    // Read before the next run, which sends its errors to the same file.
    const std::string errors = read_file(dir_.file("errors.txt"));
    EXPECT_NE(errors.find(models_ + "/mmod_human_face_detector.dat: "), std::string::npos) << errors;
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;

    EXPECT_EQ(run({"--upright", sample}, dir_.file("out.csv")), 2);
}

}  // namespace
