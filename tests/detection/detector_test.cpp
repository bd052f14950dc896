// The detector bank, the level gates and conversions, and multi-level
// detection on real photos.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <dlib/data_io.h>
#include <dlib/image_io.h>
#include <dlib/image_transforms/interpolation.h>
#include <dlib/serialize.h>

#include "detection/detector.h"
#include "detection/frontal_model.h"
#include "detection/gates.h"
#include "detection/levels.h"
#include "features/detection_path.h"
#include "tests/support/detection_hit.h"
#include "tests/support/read_file.h"
#include "tests/support/scoped_workdir.h"

using velmar::Detector;
using velmar::face_detector;
using velmar::read_frontal_model;

namespace {

// The build supplies both folders as macros. They must expand to string literals, since each one
// initialises a std::string directly.
const std::string samples = VELMAR_SAMPLES_DIR;
const std::string models = VELMAR_MODELS_DIR;

// Flattens a detector to its dlib byte stream, so that two detectors can be compared as strings,
// or one with the raw bytes of a model file. The comparison is exact: a single differing weight or
// setting makes it fail.
std::string serialized(const face_detector& d)
{
    std::ostringstream out;
    dlib::serialize(d, out);
    return out.str();
}

// A working directory holding all five model files.
class with_models : public ::testing::Test {
protected:
    // The bank opens its models by bare name in the current directory, so the files must be there
    // before a test body constructs a Detector. GoogleTest builds a new fixture object per test,
    // and these are copies, so a test may overwrite one without touching the originals.
    with_models()
    {
        dir.copy_from(models, {"faces_large.dat", "faces_left.dat", "faces_right.dat",
                               "faces_small.dat", "faces_left_small.dat"});
    }
    scoped_workdir dir;
};

}  // namespace

// ---------------------------------------------------------------------------
// Gates and conversions

TEST(LevelGates, ConfidenceAndAreaBoundsWithFrontalExemption)
{
    // Spelled out to full double precision because it is compared for equality with
    // gate_confidence below, and because the "exactly the bound" rows must pass: the gate accepts
    // a confidence equal to the bound.
    const double bound = 0.17499999701976776;
    // The last four arguments of hit are left, top, right and bottom, and dlib counts both edges
    // as inside: 0 to 79 is 80 pixels wide. So 80x79 = 6320 is too small for level 0 and 6400 is
    // enough. Level 1 takes areas from 3800 (38x100) up to but not including 48400 (220x220);
    // 219x221 = 48399 still passes. Weight index 0 is the frontal model, which skips both the
    // confidence and the area test.
    struct row {
        const char* what;
        int level;
        dlib::rect_detection det;
        bool passes;
    } rows[] = {
        {"level 0, 80x80", 0, hit(0.2, 1, 0, 0, 79, 79), true},
        {"level 0, 80x79", 0, hit(0.2, 1, 0, 0, 79, 78), false},
        {"level 0, frontal 10x10, confidence 0", 0, hit(0.0, 0, 0, 0, 9, 9), true},
        {"level 0, exactly the bound", 0, hit(bound, 2, 0, 0, 99, 99), true},
        {"level 0, 0.1749", 0, hit(0.1749, 3, 0, 0, 99, 99), false},
        {"level 1, area 3799", 1, hit(0.2, 1, 0, 0, 28, 130), false},
        {"level 1, area 3800", 1, hit(0.2, 1, 0, 0, 37, 99), true},
        {"level 1, area 48399", 1, hit(0.2, 2, 0, 0, 218, 220), true},
        {"level 1, 220x220", 1, hit(0.2, 3, 0, 0, 219, 219), false},
        {"level 1, frontal 220x220, confidence 0", 1, hit(0.0, 0, 0, 0, 219, 219), true},
        {"level 1, frontal tiny", 1, hit(0.0, 0, 0, 0, 1, 1), true},
        {"level 1, exactly the bound", 1, hit(bound, 1, 0, 0, 99, 99), true},
        {"level 1, 0.1749", 1, hit(0.1749, 1, 0, 0, 99, 99), false},
        {"level 0, empty box", 0, hit(0.9, 1, 10, 10, 5, 5), false},
    };
    EXPECT_EQ(velmar::gate_confidence, bound);
    for (const auto& r : rows) {
        const bool got = r.level == 0 ? velmar::passes_level0_gate(r.det)
                                      : velmar::passes_level1_gate(r.det);
        EXPECT_EQ(got, r.passes) << r.what;
    }
}

// Edges are multiplied by the factor and cut toward zero, not rounded or floored. At level 1 the
// factor halves: -3 gives -1.5 and then -1, where flooring would give -2, and 5 gives 2.5 and then
// 2. At level 2 it quarters: 7 gives 1.75 and then 1, and -7 gives -1. Confidence and weight index
// must come through unchanged.
TEST(LevelConversion, SinglePrecisionMultiplyTruncatesTowardZero)
{
    std::vector<dlib::rect_detection> level1{hit(0.3, 2, -3, 5, 101, 200)};
    velmar::convert_to_level0(level1, velmar::level1_factor);
    EXPECT_EQ(level1[0].rect, dlib::rectangle(-1, 2, 50, 100));
    EXPECT_EQ(level1[0].detection_confidence, 0.3);
    EXPECT_EQ(level1[0].weight_index, 2u);

    std::vector<dlib::rect_detection> level2{hit(0.1, 0, 7, -7, 9, 3)};
    velmar::convert_to_level0(level2, velmar::level2_factor);
    EXPECT_EQ(level2[0].rect, dlib::rectangle(1, -1, 2, 0));
}

// ---------------------------------------------------------------------------
// The bank

TEST_F(with_models, SetsFollowTheOptionsWithTheFrontalModelFirst)
{
    const std::string frontal = serialized(read_frontal_model());
    // Both the level 0 and the level 1 set end with this model, so its bytes are read once and
    // used for the level 1 check.
    const std::string right = read_file("faces_right.dat");
    for (bool small : {false, true}) {
        for (bool very_small : {false, true}) {
            SCOPED_TRACE(testing::Message() << "small " << small << ", very small " << very_small);
            const Detector d(small, very_small);
            // Level 0 is filled whatever the options are. This is an ASSERT because the loop below
            // indexes the set up to 3.
            ASSERT_EQ(d.detector_set(0).size(), 4u);
            EXPECT_EQ(d.detector_set(1).size(), small ? 4u : 0u);
            EXPECT_EQ(d.detector_set(2).size(), very_small ? 1u : 0u);
            for (unsigned level = 0; level < velmar::level_count; ++level)
                EXPECT_TRUE(d.stored_results(level).empty());
            EXPECT_EQ(d.image().size(), 0u);
            // The gates exempt weight index 0 as frontal, so the frontal model has to lead any set
            // that is not empty. The very-small set consists of this model alone.
            for (const auto* set : {&d.detector_set(0), &d.detector_set(1), &d.detector_set(2)})
                if (!set->empty()) {
                    EXPECT_EQ(serialized(set->front()), frontal);
                }
            const char* level0_files[] = {"faces_large.dat", "faces_left.dat", "faces_right.dat"};
            for (int i = 0; i < 3; ++i)
                EXPECT_EQ(serialized(d.detector_set(0)[i + 1]), read_file(level0_files[i]));
            if (small) {
                EXPECT_EQ(serialized(d.detector_set(1)[1]), read_file("faces_small.dat"));
                EXPECT_EQ(serialized(d.detector_set(1)[2]), read_file("faces_left_small.dat"));
                EXPECT_EQ(serialized(d.detector_set(1)[3]), right);
            }
        }
    }
}

TEST(DetectorBank, FirstMissingModelInReadingOrderIsNamedAndNothingIsWritten)
{
    const std::vector<const char*> order = {"faces_small.dat", "faces_left_small.dat",
                                            "faces_right.dat", "faces_large.dat",
                                            "faces_left.dat"};
    // The first row has no files at all, so it shows which model is opened first. In the other
    // rows exactly one file that the options need is absent, and the error must name that one.
    struct row {
        bool small;
        std::vector<const char*> present;
        std::string missing;
    } rows[] = {
        {true, {}, "faces_small.dat"},
        {true, {"faces_small.dat", "faces_large.dat", "faces_left.dat", "faces_right.dat"},
         "faces_left_small.dat"},
        {true, {"faces_small.dat", "faces_left_small.dat", "faces_large.dat", "faces_left.dat"},
         "faces_right.dat"},
        {false, {"faces_right.dat", "faces_left.dat"}, "faces_large.dat"},
        {false, {"faces_large.dat", "faces_right.dat"}, "faces_left.dat"},
        {false, {"faces_large.dat", "faces_left.dat"}, "faces_right.dat"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.missing);
        // A new directory per row, so that models copied for one row cannot satisfy the next.
        scoped_workdir dir;
        for (const char* name : r.present)
            dir.copy_from(models, {name});
        testing::internal::CaptureStderr();
        try {
            Detector d(samples + "/2008_002470.jpg", r.small, false);
            ADD_FAILURE() << "construction succeeded";
        } catch (const dlib::serialization_error& e) {
            EXPECT_EQ(std::string(e.what()), r.missing + ": cannot open: No such file or directory");
        }
        // Models are loaded before the "Load filename" line is printed, so a missing model leaves
        // stderr empty. Fetching the text also ends the capture, which GoogleTest requires before
        // the next row can start another.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
    // Without small faces the small models are never opened.
    scoped_workdir dir;
    dir.copy_from(models, {"faces_large.dat", "faces_left.dat", "faces_right.dat"});
    // Very small faces need no file of their own, since that set holds only the frontal model.
    EXPECT_NO_THROW(Detector(false, true));
}

TEST_F(with_models, DamagedModelFailsWithDlibsError)
{
    // Replaces the fixture's copy. The stream is a temporary, so the file is flushed and closed at
    // the end of this statement, before the Detector reads it. This model belongs to level 0 and
    // is therefore read even with both options off.
    std::ofstream("faces_left.dat", std::ios::binary) << "not a detector";
    EXPECT_THROW(Detector(false, false), dlib::serialization_error);
}

// All models are present here, so construction gets as far as announcing the image and fails only
// afterwards. The exception text does not carry the file name; the stderr line does, with a space
// before its newline.
TEST_F(with_models, ImageErrorsComeAfterTheLoadLine)
{
    std::ofstream("notes.txt") << "plain text, no image";
    struct row {
        std::string file;
        std::string message;
    } rows[] = {
        {"notes.txt", "not a PNG, JPEG, BMP, DNG, HEIF, WebP, TIFF or camera raw image"},
        {"missing.png", "cannot open: No such file or directory"},
    };
    for (const auto& r : rows) {
        testing::internal::CaptureStderr();
        try {
            Detector d(r.file, true, false);
            ADD_FAILURE() << "construction succeeded for " << r.file;
        } catch (const dlib::image_load_error& e) {
            EXPECT_EQ(std::string(e.what()), r.message);
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Load filename = " + r.file + " \n");
    }
}

TEST_F(with_models, LoadsTheImageInGrey)
{
    const std::string photo = samples + "/2008_002470.jpg";
    testing::internal::CaptureStderr();
    const Detector d(photo, false, false);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Load filename = " + photo + " \n");
    dlib::array2d<unsigned char> grey;
    dlib::load_image(grey, photo);
    // The sizes must agree before the pixels are compared, as std::equal with three iterators
    // would otherwise run past the end of the smaller image. No detection has run yet, so the
    // image still has its original size.
    ASSERT_EQ(d.image().nr(), grey.nr());
    ASSERT_EQ(d.image().nc(), grey.nc());
    EXPECT_TRUE(std::equal(grey.begin(), grey.end(), d.image().begin()));
}

// ---------------------------------------------------------------------------
// Detection

namespace {

// Keeps the order of the detections, and the vector comparisons in the tests below depend on that
// order.
std::vector<dlib::rectangle> rects_of(const std::vector<dlib::rect_detection>& dets)
{
    std::vector<dlib::rectangle> out;
    for (const auto& d : dets)
        out.push_back(d.rect);
    return out;
}

std::vector<dlib::rectangle> detect_quietly(Detector& d)
{
    // A leftover rectangle that detect must discard. If detect appended instead, this box would
    // stay in the result and the comparisons with change_levels would fail.
    std::vector<dlib::rectangle> rects{dlib::rectangle(1, 1, 2, 2)};
    testing::internal::CaptureStdout();
    d.detect(rects);
    testing::internal::GetCapturedStdout();
    return rects;
}

}  // namespace

TEST_F(with_models, ProgressLinesCountRawAndGatedHits)
{
    const std::string photo = samples + "/2008_002506.jpg";
    testing::internal::CaptureStderr();
    Detector d(photo, true, false);
    testing::internal::GetCapturedStderr();

    // The counts the lines must carry, from the same sets on the same levels.
    dlib::array2d<unsigned char> level;
    // A separate copy of the photo, because detect enlarges the detector's own image. Level 0 has
    // to be evaluated before pyramid_up, which overwrites this copy with the level 1 image.
    dlib::load_image(level, photo);
    std::vector<dlib::rect_detection> raw0, raw1;
    velmar::evaluate_face_detectors(d.detector_set(0), level, raw0);
    dlib::pyramid_up(level);
    velmar::evaluate_face_detectors(d.detector_set(1), level, raw1);
    const auto gated0 = std::count_if(raw0.begin(), raw0.end(), velmar::passes_level0_gate);
    const auto gated1 = std::count_if(raw1.begin(), raw1.end(), velmar::passes_level1_gate);
    // Without raw hits the expected counts would all be zero and the check would prove little.
    ASSERT_GT(raw0.size(), 0u);

    std::vector<dlib::rectangle> rects;
    testing::internal::CaptureStdout();
    d.detect(rects);
    const std::string out = testing::internal::GetCapturedStdout();
    // Three lines for two levels: level 0 reports its raw and its gated count, level 1 only the
    // gated one. The text is matched exactly, including the missing space before the first
    // "faces".
    EXPECT_EQ(out, "Detected before filter " + std::to_string(raw0.size()) + "faces detected \n" +
                       "After first filter " + std::to_string(gated0) + " faces detected \n" +
                       "After first filter " + std::to_string(gated1) + " faces detected \n");
    // Level 1 ran: the image was upsampled once, in place.
    EXPECT_EQ(d.image().nr(), level.nr());
    EXPECT_EQ(d.image().nc(), level.nc());
}

TEST_F(with_models, ChangeLevelsRecombinesTheStoredResults)
{
    Detector d(samples + "/2008_002470.jpg", true, true);
    const auto detected = detect_quietly(d);
    ASSERT_FALSE(detected.empty());

    std::vector<dlib::rectangle> rects;
    testing::internal::CaptureStdout();
    // Works from the results that detect stored, so no detector runs and no progress lines appear.
    d.change_levels(rects, true, true);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(rects, detected);

    // Needed because change_levels adds to the vector it is given.
    rects.clear();
    d.change_levels(rects, false, false);
    EXPECT_EQ(rects, rects_of(d.stored_results(0)));

    // Appends without clearing: twice gives every face twice.
    std::vector<dlib::rectangle> twice;
    d.change_levels(twice, true, true);
    d.change_levels(twice, true, true);
    ASSERT_EQ(twice.size(), 2 * detected.size());
    EXPECT_TRUE(std::equal(detected.begin(), detected.end(), twice.begin()));
    EXPECT_TRUE(std::equal(detected.begin(), detected.end(), twice.begin() + detected.size()));
}

TEST_F(with_models, SwitchingLevelsEqualsAFreshDetectorWithThoseOptions)
{
    const std::string photo = samples + "/2008_007676.jpg";
    Detector all(photo, true, true);
    // The returned faces are not needed; the call is made to fill the stored results of all three
    // levels.
    detect_quietly(all);
    for (bool small : {false, true}) {
        for (bool very_small : {false, true}) {
            SCOPED_TRACE(testing::Message() << "small " << small << ", very small " << very_small);
            std::vector<dlib::rectangle> recombined;
            // The same object serves all four combinations, so a change_levels that altered the
            // stored results would spoil a later round.
            all.change_levels(recombined, small, very_small);
            Detector fresh(photo, small, very_small);
            EXPECT_EQ(recombined, detect_quietly(fresh));
        }
    }
}

TEST_F(with_models, VerySmallOnlyUpsamplesTwiceAndScalesByAQuarter)
{
    const std::string photo = samples + "/2008_002470.jpg";
    // Constructed without an image; the detect overload below takes the photo's path.
    Detector d(false, true);
    std::vector<dlib::rectangle> rects;
    testing::internal::CaptureStdout();
    d.detect(rects, photo);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("After first filter 0 faces detected \n"), std::string::npos);

    dlib::array2d<unsigned char> level2;
    dlib::load_image(level2, photo);
    dlib::pyramid_up(level2);
    dlib::pyramid_up(level2);
    EXPECT_EQ(d.image().nr(), level2.nr());
    EXPECT_EQ(d.image().nc(), level2.nc());

    std::vector<dlib::rect_detection> raw2;
    velmar::evaluate_face_detectors(d.detector_set(2), level2, raw2);
    // Compared before raw2 is scaled down: the stored level 2 results are neither gated nor
    // converted, and their coordinates are those of the image enlarged twice.
    EXPECT_EQ(rects_of(d.stored_results(2)), rects_of(raw2));
    ASSERT_FALSE(raw2.empty());
    // Level 0 holds only what the level-2 faces did not duplicate; every
    // level-2 face reaches the result at a quarter of its size.
    velmar::convert_to_level0(raw2, velmar::level2_factor);
    for (const auto& r : rects_of(raw2)) {
        const bool found = std::find(rects.begin(), rects.end(), r) != rects.end();
        // Any shared pixel with a stored level 0 face counts as covered. A level 2 face may
        // therefore be absent from the result if a level 0 face overlaps it.
        const bool covered = std::any_of(d.stored_results(0).begin(), d.stored_results(0).end(),
                                         [&](const auto& n) { return n.rect.intersect(r).area() > 0; });
        EXPECT_TRUE(found || covered) << r;
    }
    // And nothing else reaches it.
    for (const auto& r : rects) {
        // These are the scaled-down boxes, and inside this loop the name hides the image called
        // level2 above. A resulting rectangle must equal an entry of one of the two lists exactly.
        const auto level2 = rects_of(raw2);
        const auto level0 = rects_of(d.stored_results(0));
        EXPECT_TRUE(std::count(level2.begin(), level2.end(), r) + std::count(level0.begin(), level0.end(), r) > 0) << r;
    }
}

TEST_F(with_models, FacesFoundLandOnTheLabelledFaces)
{
    dlib::image_dataset_metadata::dataset labels;
    dlib::image_dataset_metadata::load_image_dataset_metadata(labels, samples + "/testing.xml");
    ASSERT_EQ(labels.images.size(), 5u);
    std::size_t labelled = 0, matched = 0, found = 0, on_a_face = 0;
    for (const auto& image : labels.images) {
        Detector d(samples + "/" + image.filename, true, false);
        const auto faces = detect_quietly(d);
        // In dlib a + b is the smallest rectangle enclosing both, not their union, so this is
        // stricter than the usual intersection over union for boxes offset diagonally. Two 10x10
        // boxes shifted by 5 sideways give 50/150 = 0.33 and match; shifted by 5 both ways they
        // give 25/225 = 0.11 and do not.
        auto overlap = [](const dlib::rectangle& a, const dlib::rectangle& b) {
            return double(a.intersect(b).area()) / double((a + b).area());
        };
        for (const auto& box : image.boxes) {
            ++labelled;
            matched += std::any_of(faces.begin(), faces.end(),
                                   [&](const auto& f) { return overlap(f, box.rect) > 0.3; });
        }
        // The reverse direction: the loop above counts labels that were found, this one counts
        // detections that lie on a label, so false alarms are measured separately from misses.
        for (const auto& f : faces) {
            ++found;
            on_a_face += std::any_of(image.boxes.begin(), image.boxes.end(),
                                     [&](const auto& box) { return overlap(f, box.rect) > 0.3; });
        }
    }
    // Puts the counts in the test report even when the test passes, so a slow drift toward the
    // limits can be seen.
    RecordProperty("labelled", int(labelled));
    RecordProperty("matched", int(matched));
    RecordProperty("found", int(found));
    // At least 80% of the labels must be found, and below at least 90% of the detections must lie
    // on a face. Multiplying keeps it in whole numbers: with 10 labels, 8 matches give 80 >= 80
    // and pass, 7 fail.
    EXPECT_GE(matched * 10, labelled * 8) << matched << " of " << labelled << " labelled faces found";
    EXPECT_GE(on_a_face * 10, found * 9) << on_a_face << " of " << found << " detections on a face";
}
