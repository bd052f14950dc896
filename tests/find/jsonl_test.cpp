// velmar-find --jsonl, run as a subprocess and read back with Python's json
// module: every line is valid JSON whatever the file name, the boxes are
// those dlib's reader finds in the XML run of the same photos, a skipped
// image has its error object, and the bytes do not depend on the job count.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dlib/data_io.h>
#include <dlib/image_io.h>

#include "detection/face_finder.h"
#include "detection/model_bank.h"
#include "imageio/load_image.h"
#include "tests/support/hex_of.h"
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

TEST(VelmarFindJsonLines, EveryImageReadsBackWithTheXmlBoxes)
{
    scoped_workdir dir;
    const std::string photo_a = sample("2008_002506.jpg"), photo_b = sample("2009_004587.jpg");

    // The oracle: dlib's reader on the XML run of the two photos, the
    // confidences and models from the detection core.
    ASSERT_EQ(run_find({"-q", "--models", models, "-o", "ref.xml", photo_a, photo_b}, dir.path()).status, 0);
    dlib::image_dataset_metadata::dataset reference;
    dlib::image_dataset_metadata::load_image_dataset_metadata(reference, "ref.xml");
    ASSERT_EQ(reference.images.size(), 2u);
    const velmar::model_bank bank = velmar::load_model_bank(models, {true, false});
    std::map<std::string, std::string> expected_faces;  // photo -> its fields after the path
    for (const auto& image : reference.images) {
        dlib::array2d<unsigned char> pixels;
        dlib::load_image(pixels, image.filename);
        const auto faces = velmar::find_faces(bank, pixels);
        ASSERT_EQ(faces.size(), image.boxes.size());
        ASSERT_FALSE(faces.empty());
        std::string fields = std::to_string(pixels.nc()) + " " + std::to_string(pixels.nr());
        for (std::size_t i = 0; i < faces.size(); ++i) {
            const dlib::rectangle& r = image.boxes[i].rect;
            char confidence[32];
            std::snprintf(confidence, sizeof confidence, "%.6f", faces[i].confidence);
            fields += " " + std::to_string(r.left()) + " " + std::to_string(r.top()) + " " +
                      std::to_string(r.right()) + " " + std::to_string(r.bottom()) + " " +
                      confidence + " " + velmar::model_name(faces[i].model);
        }
        expected_faces[image.filename] = fields;
    }

    // The photos under names that JSON must escape, in list (byte) order,
    // each with the name Python decodes and the escape the line must hold.
    struct named_copy {
        std::string name, decoded, escape;
        std::string photo;
    };
    const std::vector<named_copy> copies = {
        {"a\"b.jpg", "a\"b.jpg", "a\\\"b.jpg", photo_a},
        {"c\\d.jpg", "c\\d.jpg", "c\\\\d.jpg", photo_b},
        {"caf\xc3\xa9.jpg", "caf\xc3\xa9.jpg", "caf\xc3\xa9.jpg", photo_a},
        {"e\tf\x01\x7f.jpg", "e\tf\x01\x7f.jpg", "e\\u0009f\\u0001\\u007F.jpg", photo_b},
        {"g\xe9h\xc3.jpg", "g\xc3\xa9h\xc3\x83.jpg", "g\\u00E9h\\u00C3.jpg", photo_a},
    };
    fs::create_directory("photos");
    std::vector<std::string> expected;
    for (const auto& copy : copies) {
        fs::copy_file(copy.photo, "photos/" + copy.name);
        expected.push_back(hex_of("photos/" + copy.decoded) + " " +
                           std::to_string(fs::file_size("photos/" + copy.name)) + " hog+small " +
                           expected_faces[copy.photo]);
    }
    std::ofstream("photos/z.png", std::ios::binary) << "\x89PNG\r\n\x1a\n but the rest is garbage";
    std::string reason;
    try {
        dlib::array2d<unsigned char> pixels;
        velmar::load_image(pixels, "photos/z.png");
    } catch (const std::exception& e) {
        reason = e.what();
    }
    ASSERT_FALSE(reason.empty());
    expected.push_back(hex_of("photos/z.png") + " error " + reason);

    std::string first;
    for (const char* jobs : {"1", "2"}) {
        SCOPED_TRACE(std::string("jobs ") + jobs);
        const run_result run =
            run_find({"-q", "--jsonl", "-j", jobs, "--models", models, "-o", "out.jsonl", "photos"},
                     dir.path());
        EXPECT_EQ(run.status, 1) << run.err;  // the damaged PNG was skipped
        const std::string out = read_file("out.jsonl");
        if (first.empty()) {
            first = out;
            for (const auto& copy : copies)
                EXPECT_NE(out.find("\"photos/" + copy.escape + "\""), std::string::npos) << copy.escape;
        }
        EXPECT_EQ(out, first);
    }

    ASSERT_EQ(spawn_program({"/usr/bin/python3", VELMAR_JSONL_READER, "out.jsonl"}, "/dev/null",
                            "decoded.txt", ""),
              0);
    std::vector<std::string> decoded;
    std::istringstream lines(read_file("decoded.txt"));
    for (std::string line; std::getline(lines, line);)
        decoded.push_back(line);
    EXPECT_EQ(decoded, expected);
}

TEST(VelmarFindJsonLines, FormatOptionAndItsShortHandsWriteTheSameBytes)
{
    scoped_workdir dir;
    const std::string photo = sample("2008_002506.jpg");
    const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> same = {
        {{"--jsonl"}, {"--format", "jsonl"}},
        {{"--csv"}, {"--format=csv"}},
        {{}, {"--format", "xml"}},
        {{"--jsonl"}, {"--csv", "--format", "jsonl"}},  // the last one counts
        {{"--csv"}, {"--format", "jsonl", "--csv"}},
    };
    for (const auto& [a, b] : same) {
        std::vector<std::string> args_a = {"-q", "--models", models, photo};
        std::vector<std::string> args_b = args_a;
        args_a.insert(args_a.begin(), a.begin(), a.end());
        args_b.insert(args_b.begin(), b.begin(), b.end());
        const run_result run_a = run_find(args_a, dir.path());
        const run_result run_b = run_find(args_b, dir.path());
        EXPECT_EQ(run_a.status, 0) << run_a.err;
        EXPECT_FALSE(run_a.out.empty());
        EXPECT_EQ(run_a.out, run_b.out) << b.back();
    }
    // --merge writes XML only; an unknown format is a usage error.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--merge", "--jsonl", "x.xml"}, {"--format", "json", photo}}) {
        const run_result run = run_find(args, dir.path());
        EXPECT_EQ(run.status, 2) << args[1];
        EXPECT_TRUE(run.out.empty());
    }
}

}  // namespace
