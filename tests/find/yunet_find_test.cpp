// velmar-find --engine, run as a subprocess: the YuNet engine gives the
// faces find_faces_yunet finds in the photo, labelled and named as its
// records say, the same bytes for any -j; it is the default engine, dlib-cnn
// is --neural, and --upright alone the HOG bank's; a missing model and an
// unknown engine are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <dlib/data_io/image_dataset_metadata.h>
#include <dlib/image_io.h>

#include "detection/yunet_finder.h"
#include "imageio/load_image.h"
#include "tests/support/read_file.h"
#include "tests/support/spawn_program.h"
#include "tests/support/temp_dir.h"

namespace {

// Has to stand above model_file, which is built from it: the variables are initialised in the
// order they are written.
const std::string models = VELMAR_MODELS_DIR;
const std::string model_file = models + "/" + velmar::yunet_model_file;

std::string sample(const char* name) { return std::string(VELMAR_SAMPLES_DIR) + "/" + name; }

// Opens the file instead of asking whether it exists, so a model that cannot be read counts as
// absent too. The tests that need it are then skipped, not failed.
bool have_model() { return std::ifstream(model_file).good(); }

// Adds only -q, and leaves engine, format and models to each test, because some of them check what
// happens when these are not given. errors() shows what the latest run() said, so it must be read
// before the next one.
class yunet_find : public testing::Test {
protected:
    // `out` takes the program's standard output. Tests that pass -o send it to /dev/null.
    int run(std::vector<std::string> args, const std::string& out)
    {
        std::vector<std::string> argv = {VELMAR_FIND_PROGRAM, "-q"};
        argv.insert(argv.end(), args.begin(), args.end());
        return spawn_program(argv, "", out, dir_.file("errors.txt"));
    }
    std::string errors() { return read_file(dir_.file("errors.txt")); }
    temp_dir dir_;
};

// Calls the finder directly on the same photos and prints its faces in the CSV's form, then
// compares the two texts. This checks the order of the faces as well as their values.
TEST_F(yunet_find, gives_the_engines_faces_labelled_yunet)
{
    if (!have_model())
        GTEST_SKIP() << "no " << model_file;
    const std::string out = dir_.file("faces.csv");
    const std::vector<const char*> photos = {"2008_002470.jpg", "2009_004587.jpg", "bald_guys.jpg"};
    std::vector<std::string> args = {"--engine", "yunet", "--csv", "--models", models};
    for (const char* p : photos)
        args.push_back(sample(p));
    ASSERT_EQ(run(args, out), 0) << errors();

    const velmar::yunet_net net = velmar::load_yunet(model_file);
    velmar::yunet_buffers buffers;
    std::ostringstream expected;
    std::size_t faces = 0;
    for (const char* p : photos) {
        dlib::array2d<dlib::rgb_pixel> image;
        velmar::load_image(image, sample(p));
        // The numbers passed here must agree with what the program uses in the run above, or the
        // two lists of faces could differ.
        for (const velmar::face& f : velmar::find_faces_yunet(net, image, 40, 1, buffers)) {
            expected << sample(p) << "," << f.rect.left() << "," << f.rect.top() << "," << f.rect.right() << ","
                     << f.rect.bottom() << ",";
            char confidence[32];
            // The confidence is compared as text, so it needs the same six decimals as the
            // program's.
            std::snprintf(confidence, sizeof confidence, "%.6f", f.confidence);
            expected << confidence << ",yunet,";
            ++faces;
        }
    }
    // Each line: the path, the box, the confidence and model, then the
    // file's size, mtime and the search.
    std::istringstream lines(read_file(out));
    std::ostringstream got;
    std::string line;
    std::size_t searched = 0;
    while (std::getline(lines, line)) {
        std::size_t at = 0;
        // After each round `at` is just past a comma. Seven rounds pass the path, the four sides,
        // the confidence and the model, so the piece kept ends with the comma after "yunet", as in
        // the expected text. The samples' path must hold no comma.
        for (int field = 0; field < 7; ++field)
            at = line.find(',', at) + 1;
        got << line.substr(0, at);
        // ",yunet+small" is 12 characters long. The length is tested first because size() - 12
        // would wrap round on a shorter line.
        searched += line.size() >= 12 && line.compare(line.size() - 12, 12, ",yunet+small") == 0;
    }
    EXPECT_EQ(got.str(), expected.str());
    // Two empty texts would be equal as well, so a least number of faces is asked for.
    EXPECT_GE(faces, 6u);
    EXPECT_EQ(searched, faces);
}

// For each format the run with one job sets the text, and those with two and three jobs must
// repeat it byte for byte over the whole samples folder.
TEST_F(yunet_find, writes_the_same_bytes_for_any_job_count_and_format)
{
    if (!have_model())
        GTEST_SKIP() << "no " << model_file;
    for (const char* format : {"xml", "jsonl"}) {
        std::string first;
        for (const char* jobs : {"1", "2", "3"}) {
            const std::string out = dir_.file(std::string("faces") + jobs + "." + format);
            ASSERT_EQ(run({"--engine", "yunet", "--format", format, "-j", jobs, "--models", models,
                           std::string(VELMAR_SAMPLES_DIR)},
                          out),
                      0)
                << errors();
            const std::string text = read_file(out);
            if (first.empty())
                first = text;
            EXPECT_EQ(text, first) << format << ", -j " << jobs;
        }
        // Catches a program that writes nothing: its runs would all agree.
        EXPECT_NE(first.find("yunet"), std::string::npos) << format;
    }
}

TEST_F(yunet_find, json_lines_carry_five_points_a_face_and_an_update_keeps_them)
{
    if (!have_model())
        GTEST_SKIP() << "no " << model_file;
    const std::string photo = sample("2008_002470.jpg");
    const std::string first = dir_.file("first.jsonl"), again = dir_.file("again.jsonl");
    ASSERT_EQ(run({"--engine", "yunet", "--format", "jsonl", "--models", models, "-o", first, photo}, "/dev/null"), 0)
        << errors();
    const std::string text = read_file(first);
    std::size_t faces = 0, points = 0;
    for (std::size_t at = 0; (at = text.find("\"model\":\"yunet\"", at)) != std::string::npos; ++at)
        ++faces;
    for (std::size_t at = 0; (at = text.find("\"points\":[[", at)) != std::string::npos; ++at) {
        ++points;
        const std::size_t end = text.find("]]", at);
        ASSERT_NE(end, std::string::npos);
        const std::string list = text.substr(at, end - at);
        // The piece runs from "points":[[ up to, but without, the closing ]]. Its brackets are the
        // outer one and one for each point, 1 + 5 = 6.
        EXPECT_EQ(std::count(list.begin(), list.end(), '['), 6) << list;  // the list and five points
    }
    EXPECT_GE(faces, 3u);
    // Holds only if each YuNet face has its points, as both are counted over the whole file.
    EXPECT_EQ(points, faces);
    // The record is taken over as it is.
    ASSERT_EQ(run({"--engine", "yunet", "--format", "jsonl", "--models", models, "--update", first, "-o", again,
                   photo},
                  "/dev/null"),
              0)
        << errors();
    EXPECT_EQ(read_file(again), text);
}

TEST_F(yunet_find, xml_boxes_carry_their_five_points_as_dlib_parts_and_merge_and_update_keep_them)
{
    if (!have_model())
        GTEST_SKIP() << "no " << model_file;
    const std::string a = dir_.file("a.xml"), b = dir_.file("b.xml"), merged = dir_.file("merged.xml"),
                      again = dir_.file("again.xml");
    ASSERT_EQ(run({"--engine", "yunet", "--models", models, "-o", a, sample("2008_002470.jpg")}, "/dev/null"), 0)
        << errors();
    ASSERT_EQ(run({"--engine", "yunet", "--models", models, "-o", b, sample("2009_004587.jpg")}, "/dev/null"), 0)
        << errors();
    // dlib's own loader reads the file, so the parts have to be in the form dlib's metadata uses.
    dlib::image_dataset_metadata::dataset data;
    dlib::image_dataset_metadata::load_image_dataset_metadata(data, a);
    ASSERT_EQ(data.images.size(), 1u);
    ASSERT_GE(data.images[0].boxes.size(), 3u);
    for (const auto& box : data.images[0].boxes) {
        // Exactly five parts, with each of the five names below present, leaves no room for a part
        // of another name.
        ASSERT_EQ(box.parts.size(), 5u);
        for (const char* name : {"right_eye", "left_eye", "nose", "right_mouth", "left_mouth"}) {
            ASSERT_EQ(box.parts.count(name), 1u) << name;
            EXPECT_TRUE(box.rect.contains(box.parts.at(name))) << name;
        }
        // Right and left are the person's own: in a face looking at the camera the right eye is
        // nearer the image's left side. y grows downwards, so the eye has the smaller one.
        EXPECT_LT(box.parts.at("right_eye").x(), box.parts.at("left_eye").x());
        EXPECT_LT(box.parts.at("left_eye").y(), box.parts.at("left_mouth").y());
    }
    ASSERT_EQ(run({"--merge", "-o", merged, a, b}, "/dev/null"), 0) << errors();
    const std::string merged_text = read_file(merged), first = read_file(a), second = read_file(b);
    // Cuts from the first image element to the closing images tag, without the file's head and
    // end, so the merged list can be compared with the two joined. The blank in "<image " keeps it
    // from matching "<images>".
    const auto images = [](const std::string& text) {
        return text.substr(text.find("<image "), text.rfind("</images>") - text.find("<image "));
    };
    EXPECT_EQ(images(merged_text), images(first) + images(second));
    ASSERT_EQ(run({"--engine", "yunet", "--models", models, "--update", a, "-o", again, sample("2008_002470.jpg")},
                  "/dev/null"),
              0)
        << errors();
    EXPECT_EQ(read_file(again), first);
}

// Each pair gives the same photo to a run that names its engine and to one that relies on the
// default or a shorter option, and expects equal files.
TEST_F(yunet_find, yunet_is_the_default_dlib_cnn_neural_and_upright_the_hog_bank)
{
    const std::string photo = sample("2008_001322.jpg");  // faces the CNN finds unenlarged
    struct pair {
        std::vector<std::string> named, plain;
        bool needs_model;
    };
    for (const pair& p : {pair{{"--engine", "yunet"}, {}, true},
                          pair{{"--engine", "yunet", "--very-small"}, {"--very-small"}, true},
                          pair{{"--engine", "dlib-cnn"}, {"--neural"}, false},
                          pair{{"--engine", "hog", "--upright"}, {"--upright"}, false}}) {
        // Passes over the YuNet pairs only, so the CNN and HOG pairs are still checked without its
        // model.
        if (p.needs_model && !have_model())
            continue;
        std::vector<std::string> a = p.named, b = p.plain;
        for (auto* v : {&a, &b})
            v->insert(v->end(), {"--models", models, photo});
        ASSERT_EQ(run(a, dir_.file("a.xml")), 0) << errors();
        ASSERT_EQ(run(b, dir_.file("b.xml")), 0) << errors();
        EXPECT_EQ(read_file(dir_.file("a.xml")), read_file(dir_.file("b.xml"))) << p.named[1];
        // Without a box in the file, two engines that both found nothing would look the same.
        EXPECT_NE(read_file(dir_.file("a.xml")).find("<box "), std::string::npos) << p.named[1];
    }
    // Comes last so that the other pairs have been checked by now, and the test is then reported
    // as skipped, not as passed.
    if (!have_model())
        GTEST_SKIP() << "YuNet's model is not in " << models << " (scripts/setup.sh places it): the default untested";
}

// --people on the default engine's faces (aligned on their five points):
// dlib's examples/johns, 55 photos of five people, are five persons of 11.
TEST_F(yunet_find, groups_dlibs_johns_into_five_persons)
{
    if (!have_model())
        GTEST_SKIP() << "no " << model_file;
    const std::string johns = std::string(VELMAR_SAMPLES_DIR) + "/../johns";
    ASSERT_EQ(run({"--people", "--csv", "--models", models, johns}, dir_.file("people.csv")), 0) << errors();
    std::map<std::string, int> faces_of;
    std::istringstream lines(read_file(dir_.file("people.csv")));
    // The person is the last column, so the text after the last comma is the key. A face without a
    // person would be counted under another key and fail the comparison.
    for (std::string line; std::getline(lines, line);)
        ++faces_of[line.substr(line.rfind(',') + 1)];
    // Comparing the whole map also refuses a sixth person and a face too many: 5 times 11 is the
    // 55 photos, one face each.
    EXPECT_EQ(faces_of, (std::map<std::string, int>{{"1", 11}, {"2", 11}, {"3", 11}, {"4", 11}, {"5", 11}}));
}

// Status 2 means that the run was refused, unlike the 0 of the runs that succeed above.
TEST_F(yunet_find, refuses_a_missing_model_and_an_unknown_engine)
{
    // The folder exists but is empty, so it is the model file that is missing and not the folder.
    // The test therefore runs the same whether or not the model is installed.
    const std::string empty = dir_.file("no-models");
    std::filesystem::create_directory(empty);
    EXPECT_EQ(run({"--engine", "yunet", "--models", empty, sample("2008_002470.jpg")}, dir_.file("out.xml")), 2);
    // Kept in a variable because the next run writes its own errors, which are compared with
    // these.
    const std::string said = errors();
    EXPECT_NE(said.find(empty + "/face_detection_yunet_2023mar.onnx"), std::string::npos) << said;
    EXPECT_NE(said.find("opencv/face_detection_yunet"), std::string::npos) << said;
    EXPECT_NE(said.find("--engine hog"), std::string::npos) << said;
    EXPECT_EQ(read_file(dir_.file("out.xml")), "");  // standard output: nothing
    // The default engine too.
    EXPECT_EQ(run({"--models", empty, sample("2008_002470.jpg")}, dir_.file("out.xml")), 2);
    // The same words as for the named engine: without its model the default is refused too, and no
    // other engine steps in silently.
    EXPECT_EQ(errors(), said);

    EXPECT_EQ(run({"--engine", "cascade", sample("2008_002470.jpg")}, dir_.file("out.xml")), 2);
    EXPECT_NE(errors().find("the engine must be hog, dlib-cnn or yunet, not cascade"), std::string::npos) << errors();
    EXPECT_EQ(run({"--engine", "yunet", "--upright", sample("2008_002470.jpg")}, dir_.file("out.xml")), 2);
    EXPECT_NE(errors().find("--engine yunet takes no --upright"), std::string::npos) << errors();
}

}  // namespace
