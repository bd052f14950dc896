// The YuNet runner against OpenCV's DNN module running the same ONNX file on
// the same photos, on every kernel set this processor has, and the faces
// decoded from both; the same bits for every team size; and damaged or
// foreign model files refused in one line.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <omp.h>

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>

#include <dlib/rand.h>

#include "imageio/load_image.h"
#include "detection/yunet_finder.h"
#include "neural/kernel_check.h"
#include "neural/yunet_kernels.h"
#include "neural/yunet_net.h"
#include "neural/yunet_run.h"
#include "tests/support/said_by.h"

namespace {

std::string model_path() { return std::string(VELMAR_MODELS_DIR) + "/" + velmar::yunet_model_file; }

bool have_model()
{
    std::ifstream in(model_path());
    return in.good();
}

std::string file_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// A photo padded at the right and bottom to multiples of 32, as the net
// takes it: blue, green, red values side by side.
struct padded_photo {
    long rows = 0, cols = 0;
    std::vector<float> bgr;
};

padded_photo pad(const dlib::array2d<dlib::rgb_pixel>& image)
{
    padded_photo p;
    p.rows = (image.nr() + 31) / 32 * 32;
    p.cols = (image.nc() + 31) / 32 * 32;
    p.bgr.assign(static_cast<std::size_t>(p.rows * p.cols * 3), 0.0f);
    for (long r = 0; r < image.nr(); ++r)
        for (long c = 0; c < image.nc(); ++c) {
            float* px = &p.bgr[static_cast<std::size_t>((r * p.cols + c) * 3)];
            px[0] = image[r][c].blue;
            px[1] = image[r][c].green;
            px[2] = image[r][c].red;
        }
    return p;
}

// Twenty photos of several sizes: dlib's samples and, where the shared
// data is there, Caltech's.
std::vector<std::string> photos()
{
    std::vector<std::string> paths;
    for (const char* name : {"2007_007763.jpg", "2008_001009.jpg", "2008_001322.jpg", "2008_002079.jpg",
                             "2008_002470.jpg", "2008_002506.jpg", "2008_004176.jpg", "2008_007676.jpg",
                             "2009_004587.jpg", "Tom_Cruise_avp_2014_4.jpg", "bald_guys.jpg", "dogs.jpg"})
        paths.push_back(std::string(VELMAR_SAMPLES_DIR) + "/" + name);
    const std::string caltech = std::string(VELMAR_SHARED_DATA_DIR) + "/caltech_webfaces/images/";
    for (int i = 1; paths.size() < 20 && i < 400; i += 13) {
        char name[32];
        std::snprintf(name, sizeof name, "pic%05d.jpg", i);
        std::ifstream in(caltech + name);
        if (in.good())
            paths.push_back(caltech + name);
    }
    return paths;
}

const char* const output_names[velmar::yunet_outputs] = {"cls", "obj", "bbox", "kps"};

TEST(YunetOracle, RawOutputsAndDecodedFacesAgreeWithOpenCvOnEveryKernelSetAndTeamSize)
{
    if (!have_model())
        GTEST_SKIP() << "no " << model_path() << " (scripts/setup.sh places it when it is given)";
    const velmar::yunet_net net = velmar::load_yunet(model_path());
    cv::dnn::Net reference = cv::dnn::readNetFromONNX(model_path());
    reference.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
    std::vector<std::string> names;
    for (int s = 0; s < velmar::yunet_strides; ++s)
        for (int o = 0; o < velmar::yunet_outputs; ++o)
            names.push_back(std::string(output_names[o]) + "_" + std::to_string(velmar::yunet_stride_sizes[s]));

    const int most = omp_get_max_threads();
    const std::vector<std::string> paths = photos();
    ASSERT_GE(paths.size(), 12u);  // 20 with the shared data
    double worst = 0;
    int compared = 0;
    std::size_t decoded = 0;
    // Each set's maps are kept from photo to photo (of other sizes), as a
    // worker of velmar-find keeps them.
    const std::vector<const velmar::yunet_kernels*> sets = velmar::available_yunet_kernels();
    std::vector<velmar::yunet_buffers> kept(sets.size());
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        dlib::array2d<dlib::rgb_pixel> image;
        velmar::load_image(image, path);
        const padded_photo p = pad(image);

        const int sizes[4] = {1, 3, static_cast<int>(p.rows), static_cast<int>(p.cols)};
        cv::Mat blob(4, sizes, CV_32F);
        float* planes = blob.ptr<float>();
        const long area = p.rows * p.cols;
        for (long i = 0; i < area; ++i)
            for (int ch = 0; ch < 3; ++ch)
                planes[ch * area + i] = p.bgr[static_cast<std::size_t>(i * 3 + ch)];
        reference.setInput(blob);
        std::vector<cv::Mat> expected;
        reference.forward(expected, names);

        for (std::size_t k = 0; k < sets.size(); ++k) {
            const velmar::yunet_kernels* set = sets[k];
            SCOPED_TRACE(set->name);
            velmar::yunet_buffers& buffers = kept[k];
            velmar::yunet_raw ours, alone, rowwise;
            omp_set_num_threads(most);
            velmar::run_yunet(net, p.bgr.data(), p.rows, p.cols, *set, ours, buffers);
            omp_set_num_threads(1);
            velmar::run_yunet(net, p.bgr.data(), p.rows, p.cols, *set, alone, buffers);
            // The input made a row at a time as the net reads it (as the
            // search makes its resized copy), by a team of three.
            const velmar::yunet_input_row from_rows = [&](long y, float* row) {
                const float* from = p.bgr.data() + y * p.cols * 3;
                std::copy(from, from + p.cols * 3, row);
            };
            omp_set_num_threads(3);
            velmar::run_yunet(net, nullptr, p.rows, p.cols, *set, rowwise, buffers, nullptr, nullptr, from_rows);
            omp_set_num_threads(most);
            for (int s = 0; s < velmar::yunet_strides; ++s)
                for (int o = 0; o < velmar::yunet_outputs; ++o) {
                    const auto& mine = ours.values[s][o];
                    ASSERT_EQ(mine, alone.values[s][o]) << names[s * velmar::yunet_outputs + o]
                                                        << ": other bits with one thread";
                    ASSERT_EQ(mine, rowwise.values[s][o]) << names[s * velmar::yunet_outputs + o]
                                                          << ": other bits with the input made a row at a time";
                    const cv::Mat& e = expected[s * velmar::yunet_outputs + o];
                    ASSERT_EQ(static_cast<std::size_t>(e.total()), mine.size()) << names[s * velmar::yunet_outputs + o];
                    const float* ev = e.ptr<float>();
                    for (std::size_t i = 0; i < mine.size(); ++i) {
                        const double d = std::abs(static_cast<double>(mine[i]) - ev[i]);
                        worst = std::max(worst, d);
                        ASSERT_LE(d, 1e-4) << names[s * velmar::yunet_outputs + o] << " value " << i << ": "
                                           << mine[i] << " against " << ev[i];
                    }
                }
            ++compared;

            // The faces decoded from both: the same, but for a face whose
            // score lies within 1e-4 of the threshold.
            velmar::yunet_raw theirs = ours;
            for (int s = 0; s < velmar::yunet_strides; ++s)
                for (int o = 0; o < velmar::yunet_outputs; ++o) {
                    const cv::Mat& e = expected[s * velmar::yunet_outputs + o];
                    theirs.values[s][o].assign(e.ptr<float>(), e.ptr<float>() + e.total());
                }
            const auto mine = velmar::suppress_overlaps(velmar::decode_yunet(ours, velmar::yunet_score_threshold),
                                                        velmar::yunet_nms_overlap);
            const auto other = velmar::suppress_overlaps(
                velmar::decode_yunet(theirs, velmar::yunet_score_threshold), velmar::yunet_nms_overlap);
            const auto near_threshold = [](const velmar::yunet_face& f) {
                return std::abs(f.score - velmar::yunet_score_threshold) < 1e-4;
            };
            const auto matched = [](const velmar::yunet_face& f, const std::vector<velmar::yunet_face>& in) {
                for (const auto& g : in)
                    if (std::abs(f.box.left() - g.box.left()) < 1e-2 && std::abs(f.box.top() - g.box.top()) < 1e-2 &&
                        std::abs(f.box.right() - g.box.right()) < 1e-2 &&
                        std::abs(f.box.bottom() - g.box.bottom()) < 1e-2)
                        return true;
                return false;
            };
            for (const auto& f : mine)
                EXPECT_TRUE(near_threshold(f) || matched(f, other)) << "a face OpenCV's outputs do not give";
            for (const auto& f : other)
                EXPECT_TRUE(near_threshold(f) || matched(f, mine)) << "a face ours do not give";
            decoded += mine.size();
        }
    }
    EXPECT_GT(decoded, 20u);
    std::printf("largest difference from OpenCV over %d runs: %.3g\n", compared, worst);
}

// ensures: returns whether parsing `bytes` either gives a net or fails with
//          a one-line message.
void expect_refused_in_one_line_or_loaded(const std::string& bytes, const std::string& what)
{
    try {
        velmar::parse_yunet(bytes);
    } catch (const std::runtime_error& e) {
        const std::string message = e.what();
        EXPECT_EQ(message.find('\n'), std::string::npos) << what << ": " << message;
        EXPECT_FALSE(message.empty()) << what;
    }
}

// A search cancelled while the net makes its first rows stops within a few
// rows of its input, with no outputs: the first chain of layers holds most
// of the net's work, so the window's Quit does not wait for it to finish.
// The same buffers then serve a whole run with the same bits as fresh ones.
TEST(YunetRun, CancelledInItsFirstChainStopsWithinRowsAndLeavesBuffersSound)
{
    if (!have_model())
        GTEST_SKIP() << "no " << model_path();
    const velmar::yunet_net net = velmar::load_yunet(model_path());
    const int most = omp_get_max_threads();
    const velmar::yunet_kernels& kernels = *velmar::available_yunet_kernels().back();
    const long rows = 640, cols = 480;
    std::vector<float> bgr(static_cast<std::size_t>(rows * cols * 3));
    dlib::rand rnd(7);
    for (float& v : bgr)
        v = static_cast<float>(rnd.get_random_32bit_number() % 256);
    for (int team : {1, 3}) {
        SCOPED_TRACE(team);
        omp_set_num_threads(team);
        std::atomic<bool> cancelled{false};
        std::atomic<long> made{0}, after{0};
        const velmar::yunet_input_row from_rows = [&](long y, float* row) {
            const float* from = bgr.data() + y * cols * 3;
            std::copy(from, from + cols * 3, row);
            if (cancelled.load())
                ++after;
            if (++made == 40)
                cancelled = true;
        };
        velmar::yunet_buffers buffers;
        velmar::yunet_raw out;
        EXPECT_FALSE(
            velmar::run_yunet(net, nullptr, rows, cols, kernels, out, buffers, nullptr, &cancelled, from_rows));
        EXPECT_LE(after.load(), team) << "input rows made after the search was cancelled, of " << rows;
        for (const auto& stride : out.values)
            for (const auto& values : stride)
                EXPECT_TRUE(values.empty());

        velmar::yunet_raw again, fresh;
        velmar::run_yunet(net, bgr.data(), rows, cols, kernels, again, buffers);
        velmar::yunet_buffers own;
        velmar::run_yunet(net, bgr.data(), rows, cols, kernels, fresh, own);
        for (int s = 0; s < velmar::yunet_strides; ++s)
            for (int o = 0; o < velmar::yunet_outputs; ++o)
                EXPECT_EQ(again.values[s][o], fresh.values[s][o]);
    }
    omp_set_num_threads(most);
}

TEST(YunetFile, DamagedOrForeignFilesAreRefusedInOneLine)
{
    if (!have_model())
        GTEST_SKIP() << "no " << model_path();
    const std::string good = file_bytes(model_path());
    ASSERT_NO_THROW(velmar::parse_yunet(good));

    struct refused {
        const char* what;
        std::string bytes;
        const char* message;  // the start of the message
    };
    std::string other_opset = good;
    {
        // The opset's version field: key 0x10 after the empty domain.
        const std::string mark("\x42\x04\x0a\x00\x10\x0b", 6);
        const std::size_t at = other_opset.find(mark);
        ASSERT_NE(at, std::string::npos);
        other_opset[at + 5] = 13;
    }
    std::string other_operator = good;
    {
        // A node's operator: field 4, seven bytes.
        const std::size_t at = other_operator.find("\x22\x07MaxPool");
        ASSERT_NE(at, std::string::npos);
        other_operator.replace(at + 2, 7, "AvgPool");
    }
    std::string line_feed = other_operator;
    line_feed.replace(line_feed.find("AvgPool"), 7, "Avg\nool");
    std::string no_output = good;
    {
        const std::size_t at = no_output.rfind("kps_32");
        ASSERT_NE(at, std::string::npos);
        no_output.replace(at, 6, "kps_33");
    }
    const std::vector<refused> cases = {
        {"empty", "", "not an ONNX model"},
        {"text", "hello, this is not a model\n", "not an ONNX model"},
        {"a dlib model", file_bytes(std::string(VELMAR_MODELS_DIR) + "/faces_large.dat"), "not an ONNX model"},
        {"cut in half", good.substr(0, good.size() / 2), "damaged ONNX model"},
        {"cut by one byte", good.substr(0, good.size() - 1), "damaged ONNX model"},
        {"opset 13", other_opset, "not the YuNet face detector: opset 13"},
        {"another operator", other_operator, "not the YuNet face detector: operator AvgPool"},
        {"an operator's name with a line feed", line_feed, "not the YuNet face detector: operator Avg\\x0aool"},
        {"an output renamed", no_output, "not the YuNet face detector"},
    };
    for (const refused& c : cases) {
        try {
            velmar::parse_yunet(c.bytes);
            ADD_FAILURE() << c.what << ": loaded";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << c.what << ": " << e.what();
            EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos) << c.what;
        }
    }

    // One byte changed at 300 offsets, and 60 lengths cut: each refused in
    // one line or loaded, none crashes, hangs or allocates beyond the file.
    dlib::rand rnd(50);
    for (int i = 0; i < 300; ++i) {
        std::string bytes = good;
        const std::size_t at = rnd.get_random_64bit_number() % bytes.size();
        bytes[at] = static_cast<char>(rnd.get_random_8bit_number());
        expect_refused_in_one_line_or_loaded(bytes, "byte " + std::to_string(at));
    }
    for (int i = 0; i < 60; ++i) {
        const std::size_t length = rnd.get_random_64bit_number() % good.size();
        expect_refused_in_one_line_or_loaded(good.substr(0, length), "cut at " + std::to_string(length));
    }
}

TEST(YunetFile, LoadNamesTheFile)
{
    try {
        velmar::load_yunet("/nonexistent/face_detection_yunet_2023mar.onnx");
        ADD_FAILURE() << "loaded";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("/nonexistent/face_detection_yunet_2023mar.onnx: ", 0), 0u) << e.what();
    }
}

// Each YuNet kernel set this processor runs passes the check made before
// its first use; a set whose rows are off by a rounding step at one output
// gives way to the set before it, said once.
TEST(YunetKernels, EverySetAgreesWithThePortableOneAndAWrongOneGivesWay)
{
    const std::vector<const velmar::yunet_kernels*> here = velmar::available_yunet_kernels();
    for (const velmar::yunet_kernels* set : here)
        EXPECT_TRUE(velmar::yunet_agrees_with_portable(*set)) << set->name;

    static const velmar::yunet_kernels* best = here.back();
    velmar::yunet_kernels wrong = *best;
    wrong.conv_row = [](const velmar::yunet_layer& layer, const velmar::yunet_map_view& in, long y, float* out,
                        long out_cols) {
        best->conv_row(layer, in, y, out, out_cols);
        if (layer.depthwise && y == 1)
            out[(out_cols - 1) * layer.out_channels] += 0.01f;
    };
    wrong.name = "wrong";
    EXPECT_FALSE(velmar::yunet_agrees_with_portable(wrong));

    std::vector<const velmar::yunet_kernels*> sets = here;
    sets.push_back(&wrong);
    const velmar::yunet_kernels* chosen = nullptr;
    const std::string said = said_by([&](std::FILE* out) {
        chosen = &velmar::first_agreeing_kernels(sets, nullptr, velmar::yunet_agrees_with_portable, out);
    });
    EXPECT_EQ(chosen, best);
    EXPECT_EQ(said, "velmar: the wrong kernels disagree with the portable ones on this processor; using " +
                        std::string(best->name) + "\n");
}

}  // namespace
