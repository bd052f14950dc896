// A face found in a whole photo, from its box to its descriptor, against
// dlib's own chain on the same box: dlib's 5-point landmarks, its chip (150
// pixels, padding 0.25) and its recognition net.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <vector>

#include <dlib/image_io.h>
#include <dlib/image_processing/frontal_face_detector.h>
#include <dlib/geometry/point_transforms.h>
#include <dlib/image_transforms/interpolation.h>

#include "imageio/load_image.h"
#include "neural/dlib_descriptor_net.h"
#include "recognition/face_describer.h"
#include "tests/support/temp_dir.h"

namespace {

// Checks the face describer against results computed directly with dlib, then checks that landmark
// models which cannot be used are refused. The first two tests run whole photos through describe
// and chip, and compare descriptors number by number and chips pixel by pixel. The remaining tests
// feed missing, foreign and damaged files to the loader and expect a dlib::serialization_error
// whose message starts with the file's path and stays on one line. The tests share this folder of
// models, and the damaged files are made from the real landmark model found in it.
const std::string models = VELMAR_DLIB_MODELS_DIR;

TEST(face_describer, equals_dlibs_chain_on_whole_photos)
{
    const velmar::face_describer describer(models);
    dlib::shape_predictor landmarks;
    dlib::deserialize(models + "/" + velmar::landmarks_model_file) >> landmarks;
    velmar::dlib_descriptor_net net;
    dlib::deserialize(models + "/" + velmar::descriptor_model_file) >> net;
    dlib::frontal_face_detector detector = dlib::get_frontal_face_detector();

    // dlib's group photos and a few CFP photos, each with every face dlib's
    // frontal detector finds in it.
    std::vector<std::string> photos = {std::string(VELMAR_SAMPLES_DIR) + "/2008_001322.jpg",
                                       std::string(VELMAR_SAMPLES_DIR) + "/2009_004587.jpg",
                                       std::string(VELMAR_SAMPLES_DIR) + "/bald_guys.jpg"};
    // These photos join only when they exist, so the test also runs on the three samples alone.
    for (const char* file : {"images/frontal/cfp_451_03.jpg", "images/frontal/cfp_478_07.jpg",
                             "images/profile/cfp_460_02.jpg"})
        if (const std::string path = std::string(VELMAR_SHARED_DATA_DIR) + "/cfp_turned/" + file;
            std::filesystem::exists(path))
            photos.push_back(path);
    std::size_t faces = 0;
    // One set of buffers serves photos with different numbers of faces, so anything left over from
    // an earlier call would show up as a mismatch.
    velmar::descriptor_buffers buffers;
    for (const std::string& photo : photos) {
        dlib::array2d<dlib::rgb_pixel> image;
        velmar::load_image(image, photo);
        std::vector<dlib::rectangle> boxes = detector(image);
        // The box is drawn in by a sixth of the width on each side: a 600 x 600 photo gives a box
        // of 400 x 400 starting at (100, 100).
        if (boxes.empty())  // a profile: the middle of the photo
            boxes.push_back(dlib::shrink_rect(dlib::get_rect(image), image.nc() / 6));
        const std::vector<velmar::face_descriptor> ours = describer.describe(image, boxes, buffers);
        // The loop below indexes ours by box, so a wrong count has to end the test here.
        ASSERT_EQ(ours.size(), boxes.size());
        for (std::size_t i = 0; i < boxes.size(); ++i) {
            dlib::matrix<dlib::rgb_pixel> chip;
            dlib::extract_image_chip(image, dlib::get_face_chip_details(landmarks(image, boxes[i]), 150, 0.25),
                                     chip);
            // The net sees one chip at a time here, while describe gets all the photo's boxes in
            // one call; ours[i] must therefore belong to boxes[i].
            const dlib::matrix<float, 0, 1> expected = net(chip);
            for (int j = 0; j < velmar::descriptor_length; ++j)
                ASSERT_NEAR(ours[i][j], expected(j), 1e-4) << photo << " face " << i << " number " << j;
            ++faces;
        }
    }
    // Each photo counts at least one face through the fallback box, so six photos without a single
    // detection would reach only 6 and fail here.
    EXPECT_GE(faces, 10u);
}

// A face that comes with five points is aligned on them: its points land on
// five_point_chip (within 0.6 pixel: dlib's chip_details made from points
// and its mapping to the chip place the chip's pixels about half a pixel
// apart), whatever similarity placed them in the photo; a face
// without points is described as its box alone is.
TEST(face_describer, five_points_align_the_chip_and_no_points_mean_the_landmarks)
{
    const velmar::face_describer describer(models);
    dlib::array2d<dlib::rgb_pixel> image;
    velmar::load_image(image, std::string(VELMAR_SAMPLES_DIR) + "/2008_001322.jpg");
    for (const double angle : {0.0, 0.3, -0.5}) {
        // The chip's points taken into the photo: turned, 1.4 times as large, moved.
        const dlib::point_transform_affine placed =
            dlib::point_transform_affine(1.4 * dlib::rotation_matrix(angle), dlib::dpoint(180, 90));
        // At angle 0 a chip point (50, 60) would go to (1.4 * 50 + 180, 1.4 * 60 + 90) = (250,
        // 174).
        std::vector<dlib::dpoint> points;
        for (const auto& [x, y] : velmar::five_point_chip)
            points.push_back(placed(dlib::dpoint(x, y)));
        // This mapping runs from photo to chip, so it has to undo the turn, scale and move of
        // `placed`.
        const dlib::point_transform_affine to_chip =
            dlib::get_mapping_to_chip(velmar::five_point_chip_details(points));
        for (std::size_t k = 0; k < points.size(); ++k) {
            EXPECT_NEAR(to_chip(points[k]).x(), velmar::five_point_chip[k][0], 0.6) << angle << " point " << k;
            EXPECT_NEAR(to_chip(points[k]).y(), velmar::five_point_chip[k][1], 0.6) << angle << " point " << k;
        }
        dlib::matrix<dlib::rgb_pixel> expected;
        dlib::extract_image_chip(image, velmar::five_point_chip_details(points), expected);
        // The expected chip is cut from the points alone, and the comparison is exact, so a box
        // that influenced the chip would show.
        EXPECT_EQ(describer.chip(image, velmar::face_to_describe{dlib::rectangle(10, 10, 50, 50), points}), expected);
    }
    const dlib::rectangle box(190, 60, 290, 160);
    velmar::descriptor_buffers buffers;
    const auto by_box = describer.describe(image, std::vector<dlib::rectangle>{box}, buffers);
    // An empty list of points marks a face without them. Its numbers must equal those of the box
    // alone exactly, not within a tolerance.
    const auto by_face = describer.describe(image, std::vector<velmar::face_to_describe>{{box, {}}}, buffers);
    ASSERT_EQ(by_box.size(), 1u);
    ASSERT_EQ(by_face.size(), 1u);
    for (int j = 0; j < velmar::descriptor_length; ++j)
        EXPECT_EQ(by_box[0][j], by_face[0][j]) << j;
}

TEST(face_describer, refuses_missing_and_foreign_models_naming_the_file)
{
    // Returns the message of the refusal, or an empty string when the model was taken; the empty
    // string then fails the check of the prefix.
    const auto error_of = [](const std::string& path) {
        try {
            velmar::load_landmarks(path);
        } catch (const dlib::serialization_error& e) {
            return std::string(e.what());
        }
        return std::string();
    };
    for (const std::string& path : {models + "/missing.dat", models + "/mmod_human_face_detector.dat",
                                   models + "/" + velmar::descriptor_model_file}) {
        const std::string error = error_of(path);
        // rfind with position 0 matches only at the start of the text, so 0 means that the message
        // begins with the path.
        EXPECT_EQ(error.rfind(path + ": ", 0), 0u) << error;
        // dlib's readers of nested containers add a line to the message at each level, which must
        // not reach the caller.
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
    EXPECT_THROW(velmar::face_describer("/nonexistent"), dlib::serialization_error);
}

// The landmark model's parts, as dlib writes them, to be damaged one at a time.
struct landmark_parts {
    // Two numbers a point, x and y, so its length is even.
    dlib::matrix<float, 0, 1> initial_shape;
    // Indexed by cascade level, then by tree.
    std::vector<std::vector<dlib::impl::regression_tree>> forests;
    // For each level, the landmark that each sampled pixel is placed from; deltas holds the offset
    // at the same index, so both have equal lengths.
    std::vector<std::vector<unsigned long>> anchor_idx;
    std::vector<std::vector<dlib::vector<float, 2>>> deltas;

    // The order of the writes is the format: dlib reads a version number and then these four parts
    // in turn. The stream closes on return, so the file is complete when a caller loads it.
    void save(const std::string& path) const
    {
        std::ofstream out(path, std::ios::binary);
        dlib::serialize(1, out);
        dlib::serialize(initial_shape, out);
        dlib::serialize(forests, out);
        dlib::serialize(anchor_idx, out);
        dlib::serialize(deltas, out);
    }
};

TEST(face_describer, a_landmark_model_whose_indexes_or_numbers_are_damaged_is_refused_in_one_line)
{
    landmark_parts real;
    {
        std::ifstream in(models + "/" + velmar::landmarks_model_file, std::ios::binary);
        // Read only to move the stream on to the shape; save writes the version itself.
        int version = 0;
        dlib::deserialize(version, in);
        dlib::deserialize(real.initial_shape, in);
        dlib::deserialize(real.forests, in);
        dlib::deserialize(real.anchor_idx, in);
        dlib::deserialize(real.deltas, in);
    }
    const temp_dir dir;
    // The real parts, written again, are taken.
    real.save(dir.file("same.dat"));
    // Without this check, a mistake in save could make every damaged case below pass for the wrong
    // reason.
    EXPECT_NO_THROW(velmar::load_landmarks(dir.file("same.dat")));

    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct case_ {
        const char* what;
        std::function<void(landmark_parts&)> damage;
    };
    // Each entry damages one thing, at indexes the real model must have: forests[3][7].splits[2]
    // needs four levels, eight trees and three splits. The feature of 2^48 would become 0, a valid
    // index, if cut to 32 bits, so it has to be checked at full width. The odd shape is filled
    // after set_size, which leaves the values unset, so that only its length is wrong.
    const std::vector<case_> cases = {
        {"a split's feature of 1000", [](landmark_parts& m) { m.forests[0][0].splits[0].idx1 = 1000; }},
        {"a split's feature of 2^48", [](landmark_parts& m) { m.forests[3][7].splits[2].idx2 = 1UL << 48; }},
        {"an anchor of 200", [](landmark_parts& m) { m.anchor_idx[1][4] = 200; }},
        {"a NaN in the initial shape", [&](landmark_parts& m) { m.initial_shape(3) = nan; }},
        {"an odd initial shape", [](landmark_parts& m) { m.initial_shape.set_size(9); m.initial_shape = 0.5f; }},
        {"a NaN leaf", [&](landmark_parts& m) { m.forests[2][1].leaf_values[0](0) = nan; }},
        {"a leaf of another shape", [](landmark_parts& m) { m.forests[0][1].leaf_values[3].set_size(4); }},
        {"a leaf too few", [](landmark_parts& m) { m.forests[0][2].leaf_values.pop_back(); }},
        {"an infinite threshold",
         [](landmark_parts& m) { m.forests[1][0].splits[0].thresh = std::numeric_limits<float>::infinity(); }},
        {"an offset that is NaN", [&](landmark_parts& m) { m.deltas[0][0].x() = nan; }},
        {"offsets fewer than anchors", [](landmark_parts& m) { m.deltas[2].pop_back(); }},
        {"a level without its anchors", [](landmark_parts& m) { m.anchor_idx.pop_back(); }},
    };
    // A count of trees damaged to millions is refused before anything is
    // allocated for them.
    {
        const std::string path = dir.file("count.dat");
        std::ofstream out(path, std::ios::binary);
        dlib::serialize(1, out);
        dlib::serialize(real.initial_shape, out);
        // Stands where the length of the forests vector belongs: 16,777,216 entries are claimed
        // and one follows.
        dlib::serialize(static_cast<unsigned long>(1) << 24, out);
        dlib::serialize(real.forests[0], out);
        // Closed by hand because the file is loaded while `out` is still in scope, and buffered
        // bytes would be missing from it.
        out.close();
        try {
            velmar::load_landmarks(path);
            ADD_FAILURE() << "taken";
        } catch (const dlib::serialization_error& e) {
            EXPECT_EQ(std::string(e.what()), path + ": damaged model file: a length is larger than the file");
        }
    }
    for (const case_& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh copy for each case, so that damage does not add up.
        landmark_parts damaged = real;
        c.damage(damaged);
        const std::string path = dir.file("damaged.dat");
        damaged.save(path);
        try {
            velmar::load_landmarks(path);
            // Records the failure without leaving the loop, so the remaining cases still run.
            ADD_FAILURE() << "taken";
        } catch (const dlib::serialization_error& e) {
            const std::string message = e.what();
            EXPECT_EQ(message.rfind(path + ": damaged model file: ", 0), 0u) << message;
            EXPECT_EQ(message.find('\n'), std::string::npos) << message;
        }
    }
}

}  // namespace
