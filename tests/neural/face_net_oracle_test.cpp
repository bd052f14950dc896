// dlib's own net (deserialized from the same file) is the oracle: the whole
// score map within float rounding, and the detections with identical boxes
// and confidences within 1e-3, for both kernel sets.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "imageio/load_image.h"
#include "neural/conv_kernels.h"
#include "neural/dlib_face_net.h"
#include "neural/face_net.h"
#include "neural/face_net_run.h"
#include "neural/mmod_decode.h"

namespace {

const std::string model_path = std::string(VELMAR_DLIB_MODELS_DIR) + "/mmod_human_face_detector.dat";

struct photo_case {
    const char* folder;  // "samples" (dlib's examples/faces) or a folder of the shared data
    const char* file;
    bool mirrored;       // searched flipped left to right, made here
};

std::string folder_path(const std::string& folder)
{
    return folder == "samples" ? std::string(VELMAR_SAMPLES_DIR)
                               : std::string(VELMAR_SHARED_DATA_DIR) + "/" + folder;
}

class face_net_oracle : public testing::TestWithParam<photo_case> {
protected:
    static void SetUpTestSuite()
    {
        dlib_net = new velmar::dlib_face_net;
        dlib::deserialize(model_path) >> *dlib_net;
        ours = new velmar::face_net(velmar::load_face_net(model_path));
    }
    static void TearDownTestSuite()
    {
        delete dlib_net;
        delete ours;
    }
    static velmar::dlib_face_net* dlib_net;
    static velmar::face_net* ours;
};

velmar::dlib_face_net* face_net_oracle::dlib_net = nullptr;
velmar::face_net* face_net_oracle::ours = nullptr;

// Every detection of `a` that clears the threshold by more than `margin` is in
// `b` with the same box and a confidence within `margin`.
void expect_found_in(const std::vector<dlib::mmod_rect>& a, const std::vector<dlib::mmod_rect>& b,
                     double margin, const char* what)
{
    for (const auto& d : a) {
        if (d.detection_confidence <= margin)
            continue;
        bool found = false;
        for (const auto& e : b)
            if (e.rect == d.rect) {
                found = true;
                EXPECT_NEAR(e.detection_confidence, d.detection_confidence, margin) << what << d.rect;
            }
        EXPECT_TRUE(found) << what << " misses " << d.rect << " at " << d.detection_confidence;
    }
}

TEST_P(face_net_oracle, matches_dlibs_net)
{
    const photo_case& c = GetParam();
    const std::string path = folder_path(c.folder) + "/" + c.file;
    if (!std::filesystem::exists(path))
        GTEST_SKIP() << "photo not available: " << path;
    dlib::array2d<dlib::rgb_pixel> loaded;
    velmar::load_image(loaded, path);
    dlib::matrix<dlib::rgb_pixel> image = dlib::mat(loaded);
    if (c.mirrored)
        image = dlib::fliplr(image);

    const std::vector<dlib::mmod_rect> expected = (*dlib_net)(image);
    const dlib::tensor& out = dlib_net->subnet().get_output();
    ASSERT_EQ(out.k(), 1);

    // Every instruction set this processor runs, each forced in turn.
    for (const velmar::conv_kernels* kernels : velmar::available_conv_kernels()) {
        SCOPED_TRACE(kernels->name);
        const velmar::net_scores scores = velmar::run_face_net(*ours, image, *kernels, 2);
        ASSERT_EQ(scores.rows, out.nr());
        ASSERT_EQ(scores.cols, out.nc());
        float worst = 0;
        for (std::size_t i = 0; i < scores.scores.size(); ++i)
            worst = std::max(worst, std::abs(scores.scores[i] - out.host()[i]));
        EXPECT_LT(worst, 1e-4f);

        const auto found = velmar::decode_detections(*ours, scores, 0.0);
        expect_found_in(expected, found, 1e-3, "ours");
        expect_found_in(found, expected, 1e-3, "dlib's");
    }
}

INSTANTIATE_TEST_SUITE_P(
    photos, face_net_oracle,
    testing::Values(photo_case{"samples", "2008_001009.jpg", false},
                    photo_case{"samples", "2009_004587.jpg", true},
                    photo_case{"caltech_webfaces", "images/pic00001.jpg", false},
                    photo_case{"cfp_turned", "images/profile/cfp_001_01.jpg", false},
                    photo_case{"cfp_turned", "images/profile/cfp_002_02.jpg", true}),
    [](const testing::TestParamInfo<photo_case>& info) {
        std::string name = std::string(info.param.folder) + "_" + info.param.file +
                           (info.param.mirrored ? "_mirrored" : "");
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name;
    });

// The team size only splits the work: the scores are the same bits, for
// each instruction set.
TEST_F(face_net_oracle, scores_do_not_depend_on_the_team)
{
    dlib::array2d<dlib::rgb_pixel> loaded;
    velmar::load_image(loaded, std::string(VELMAR_SAMPLES_DIR) + "/2008_002470.jpg");
    const dlib::matrix<dlib::rgb_pixel> image = dlib::mat(loaded);
    for (const velmar::conv_kernels* kernels : velmar::available_conv_kernels()) {
        SCOPED_TRACE(kernels->name);
        const auto one = velmar::run_face_net(*ours, image, *kernels, 1);
        ASSERT_GT(one.scores.size(), 0u);
        for (int team : {2, 3})
            EXPECT_EQ(velmar::run_face_net(*ours, image, *kernels, team).scores, one.scores) << team;
    }
}

// Sets that make rows in pairs (Winograd's transforms) against the
// portable set, which makes them one at a time, on crops of sixteen
// consecutive heights: the maps' and the second layer's rows come odd and
// even (an odd last row is made alone) and strips of a team of three start
// on odd rows. The scores are the same within float rounding, and the same
// bits for every team.
TEST_F(face_net_oracle, pairs_of_rows_match_rows_one_at_a_time)
{
    dlib::array2d<dlib::rgb_pixel> loaded;
    velmar::load_image(loaded, std::string(VELMAR_SAMPLES_DIR) + "/2008_002470.jpg");
    const dlib::matrix<dlib::rgb_pixel> photo = dlib::mat(loaded);
    ASSERT_GE(photo.nr(), 248);
    ASSERT_GE(photo.nc(), 200);
    for (long height = 232; height < 248; ++height) {
        SCOPED_TRACE(height);
        const dlib::matrix<dlib::rgb_pixel> image = dlib::subm(photo, 0, 0, height, 200);
        const auto one_at_a_time = velmar::run_face_net(*ours, image, velmar::portable_conv_kernels(), 1);
        ASSERT_GT(one_at_a_time.scores.size(), 0u);
        for (const velmar::conv_kernels* kernels : velmar::available_conv_kernels()) {
            if (!kernels->winograd_rows)
                continue;
            SCOPED_TRACE(kernels->name);
            const auto pairs = velmar::run_face_net(*ours, image, *kernels, 1);
            ASSERT_EQ(pairs.scores.size(), one_at_a_time.scores.size());
            float worst = 0;
            for (std::size_t i = 0; i < pairs.scores.size(); ++i)
                worst = std::max(worst, std::abs(pairs.scores[i] - one_at_a_time.scores[i]));
            EXPECT_LT(worst, 1e-4f);
            EXPECT_EQ(velmar::run_face_net(*ours, image, *kernels, 3).scores, pairs.scores);
        }
    }
}

// Kept buffers carry nothing from one photo to the next: a large photo, a
// small one (its maps in memory that held the large photo's), one small
// enough that the large one's memory is given back, and the large one
// again, each the same bits as a run with buffers of its own.
TEST_F(face_net_oracle, kept_buffers_give_the_bits_of_fresh_ones)
{
    dlib::array2d<dlib::rgb_pixel> loaded;
    velmar::load_image(loaded, std::string(VELMAR_SAMPLES_DIR) + "/2008_002470.jpg");
    const dlib::matrix<dlib::rgb_pixel> large = [&] {
        dlib::matrix<dlib::rgb_pixel> m(loaded.nr() * 2, loaded.nc() * 2);
        dlib::resize_image(loaded, m);
        return m;
    }();
    const dlib::matrix<dlib::rgb_pixel> small = [&] {
        dlib::matrix<dlib::rgb_pixel> m(large.nr() * 2 / 3, large.nc() * 3 / 4);
        dlib::resize_image(large, m);
        return m;
    }();
    const dlib::matrix<dlib::rgb_pixel> tiny = dlib::subm(large, 40, 60, 90, 130);
    const velmar::conv_kernels& kernels = *velmar::available_conv_kernels().back();
    velmar::net_buffers kept;
    for (const dlib::matrix<dlib::rgb_pixel>* image :
         std::vector<const dlib::matrix<dlib::rgb_pixel>*>{&large, &small, &tiny, &large, &small}) {
        SCOPED_TRACE(image->nc());
        const auto fresh = velmar::run_face_net(*ours, *image, kernels, 2);
        const auto reused = velmar::run_face_net(*ours, *image, kernels, 2, nullptr, &kept);
        ASSERT_GT(fresh.scores.size(), 0u);
        EXPECT_EQ(reused.scores, fresh.scores);
        EXPECT_EQ(reused.tiles, fresh.tiles);
    }
}

}  // namespace
