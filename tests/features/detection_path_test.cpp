// velmar::evaluate_face_detectors against dlib::evaluate_detectors (the same
// hits, order and confidences, for teams of 1 and 2), and proof that the path
// extracts its features with the given routine, one level at a time.
#include <cstring>
#include <functional>
#include <set>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include <dlib/image_processing/frontal_face_detector.h>
#include <dlib/rand.h>

#include "features/detection_path.h"
#include "test_images.h"

using velmar::face_detector;

namespace {

using image = dlib::array2d<unsigned char>;
using velmar::fhog_planes;

// The sets below put dlib's frontal model into vectors of face_detector next to models read from
// files, which works only while both are one type.
static_assert(std::is_same<dlib::frontal_face_detector, face_detector>::value,
              "dlib's frontal model must be a face_detector");

// The frontal model scaled down by half: the same filters over cells of 4
// pixels and a window of half the size.
face_detector half_scale(const face_detector& frontal)
{
    // The configuration is copied first and the window and cell size overridden after it; in the
    // other order the copy would undo the halving. Halving both keeps the window the same number
    // of cells wide and high, so the weights of the frontal model still match the dimensions of
    // the scanner.
    face_detector::image_scanner_type scanner;
    scanner.copy_configuration(frontal.get_scanner());
    scanner.set_detection_window_size(frontal.get_scanner().get_detection_window_width() / 2,
                                      frontal.get_scanner().get_detection_window_height() / 2);
    scanner.set_cell_size(frontal.get_scanner().get_cell_size() / 2);
    // Each weight vector carries its threshold as the last element, so copying the vectors whole
    // keeps the thresholds too.
    std::vector<face_detector::feature_vector_type> w;
    for (unsigned long d = 0; d < frontal.num_detectors(); ++d)
        w.push_back(frontal.get_w(d));
    return face_detector(scanner, frontal.get_overlap_tester(), w);
}

// A detector with a taller window than the frontal model and random weights
// (threshold 0).
face_detector random_tall(unsigned seed)
{
    // Only the window size is changed, so the scanner keeps dlib's default cell size of 8, the
    // same as the frontal model. The two can then stand in one set with a single cell size but
    // different window shapes.
    face_detector::image_scanner_type scanner;
    scanner.set_detection_window_size(64, 112);
    dlib::rand rnd(seed);
    // One element more than the scanner has dimensions: the last one is the threshold.
    face_detector::feature_vector_type w(scanner.get_num_dimensions() + 1);
    // Moves a random number from [0, 1) to [-0.01, 0.01), so weights of both signs occur. The loop
    // also fills the threshold slot, which is why that slot is set to 0 afterwards.
    for (long i = 0; i < w.size(); ++i)
        w(i) = (rnd.get_random_double() - 0.5) * 0.02;
    w(w.size() - 1) = 0;
    return face_detector(scanner, dlib::test_box_overlap(), w);
}

::testing::AssertionResult same_detections(const std::vector<dlib::rect_detection>& ours,
                                           const std::vector<dlib::rect_detection>& ref)
{
    // Hits are compared position by position, so a different order is a failure even when the same
    // hits were found. The sizes must agree first, as the loop indexes both vectors with one
    // counter.
    if (ours.size() != ref.size())
        return ::testing::AssertionFailure() << ours.size() << " hits instead of " << ref.size();
    for (unsigned long i = 0; i < ours.size(); ++i) {
        // Confidences are compared without a tolerance: the features and the sums over them must
        // come out identical, not just close.
        if (ours[i].rect != ref[i].rect || ours[i].weight_index != ref[i].weight_index ||
            ours[i].detection_confidence != ref[i].detection_confidence)
            return ::testing::AssertionFailure()
                   << "hit " << i << ": " << ours[i].rect << " #" << ours[i].weight_index << " "
                   << ours[i].detection_confidence << " instead of " << ref[i].rect << " #"
                   << ref[i].weight_index << " " << ref[i].detection_confidence;
    }
    return ::testing::AssertionSuccess();
}

// One set of detectors with the photos to run it on. The set is held as a function, so detectors
// are built and model files read when the test body runs, not when the cases are registered.
struct set_case {
    const char* name;
    std::function<std::vector<face_detector>()> make;
    double adjust_threshold;
    std::vector<std::string> photos;
};

// Lets gtest print the case by its name instead of dumping the bytes of the struct.
void PrintTo(const set_case& c, std::ostream* os) { *os << c.name; }

// The built-in frontal model followed by every model file of models/.
std::vector<face_detector> default_set()
{
    std::vector<face_detector> set{dlib::get_frontal_face_detector()};
    for (const char* name : {"faces_large.dat", "faces_left.dat", "faces_right.dat",
                             "faces_small.dat", "faces_left_small.dat"}) {
        // The element is added first and then filled in place. The file is read with dlib's own
        // deserialize rather than velmar::load_face_model, so this comparison does not depend on
        // that loader.
        set.emplace_back();
        dlib::deserialize(std::string(VELMAR_MODELS_DIR) + "/" + name) >> set.back();
    }
    return set;
}

// Photos of moderate size with faces of several sizes.
std::vector<std::string> some_photos()
{
    return {"2008_002470.jpg", "2009_004587.jpg", "Tom_Cruise_avp_2014_4.jpg", "2008_001322.jpg"};
}

class DetectionPath : public ::testing::TestWithParam<set_case> {};

TEST_P(DetectionPath, SameResultAsDlibOnPhotos)
{
    const set_case& c = GetParam();
    const std::vector<face_detector> set = c.make();
    // Counts the reference hits over all photos. Without the check at the end, a set that finds
    // nothing would pass by comparing empty lists.
    unsigned long hits = 0;
    for (const auto& name : c.photos) {
        SCOPED_TRACE(name);
        const image img = velmar_test::load_sample(name);
        // The reference is computed once per photo, while `ours` is reused for both team sizes.
        // The second call therefore starts with the hits of the first and must replace them, not
        // append to them.
        std::vector<dlib::rect_detection> ours, ref;
        dlib::evaluate_detectors(set, img, ref, c.adjust_threshold);
        for (int team : {1, 2}) {
            velmar_test::team_size_guard guard(team);
            velmar::evaluate_face_detectors(set, img, ours, c.adjust_threshold);
            EXPECT_TRUE(same_detections(ours, ref)) << "team of " << team;
        }
        hits += ref.size();
    }
    EXPECT_GT(hits, 0u);
}

// A negative adjustment lowers the detection threshold, so weaker hits enter the comparison and
// there are more confidences and more order to get wrong. The sets cover one detector, one cell
// size with several detectors, and mixed cell sizes.
INSTANTIATE_TEST_SUITE_P(
    Sets, DetectionPath,
    ::testing::Values(
        set_case{"Frontal", [] { return std::vector<face_detector>{dlib::get_frontal_face_detector()}; }, 0.0,
                 velmar_test::sample_photos()},
        set_case{"FrontalLowered", [] { return std::vector<face_detector>{dlib::get_frontal_face_detector()}; }, -0.4,
                 some_photos()},
        set_case{"FrontalThenHalfScale",
                 [] {
                     const face_detector f = dlib::get_frontal_face_detector();
                     return std::vector<face_detector>{f, half_scale(f)};
                 },
                 0.0, some_photos()},
        set_case{"HalfScaleThenFrontal",
                 [] {
                     // The same two detectors as the case before but swapped, so the smaller cell
                     // size comes first. This catches a path that takes the cell size of the first
                     // detector for the whole set.
                     const face_detector f = dlib::get_frontal_face_detector();
                     return std::vector<face_detector>{half_scale(f), f};
                 },
                 -0.2, some_photos()},
        set_case{"DefaultSet", default_set, 0.0, some_photos()},
        set_case{"DefaultSetLowered", default_set, -0.5, {"2008_001322.jpg", "bald_guys.jpg"}},
        set_case{"FrontalAndTallRandom",
                 [] {
                     return std::vector<face_detector>{dlib::get_frontal_face_detector(),
                                                       random_tall(11)};
                 },
                 0.0, some_photos()}),
    [](const ::testing::TestParamInfo<set_case>& info) { return std::string(info.param.name); });

TEST(DetectionPath, EmptySetGivesNoHits)
{
    // Starts with three entries, so an early return that leaves the output untouched would be
    // noticed.
    std::vector<dlib::rect_detection> dets(3);
    velmar::evaluate_face_detectors({}, velmar_test::random_image(100, 100, 1), dets);
    EXPECT_TRUE(dets.empty());
}

TEST(DetectionPath, DefaultExtractorIsOurs)
{
    using default_path = decltype(&velmar::evaluate_face_detectors<>);
    using our_path = void (*)(const std::vector<face_detector>&, const image&,
                              std::vector<dlib::rect_detection>&, double,
                              const velmar::fhog_extractor&);
    // The extractor type is part of the function's signature, so comparing pointer types shows
    // which one is the default. The inner parentheses keep the macro from splitting its argument
    // at the comma.
    EXPECT_TRUE((std::is_same<default_path, our_path>::value));
}

// Our extractor, counting its calls and the level sizes and plane sets it is given.
struct counting_extractor {
    // Both pointers are borrowed from the test. They let the const call operator record results,
    // and the records remain with the test even if the extractor is copied.
    std::vector<std::pair<long, long>>* levels;
    // Left null when the caller only wants the level sizes.
    std::set<const fhog_planes*>* plane_sets = nullptr;
    void operator()(const image& img, fhog_planes& planes, int cell_size, int row_padding,
                    int col_padding) const
    {
        levels->emplace_back(img.nr(), img.nc());
        if (plane_sets)
            plane_sets->insert(&planes);
        velmar::fhog_extractor()(img, planes, cell_size, row_padding, col_padding);
    }
};

// An extractor that sees a blank image instead of the real one.
struct blind_extractor {
    // Keeps the size of each level, so the planes have their usual shape and only the content is
    // lost. A uniform image has no gradients; hits found in spite of that would have to come from
    // features computed elsewhere.
    void operator()(const image& img, fhog_planes& planes, int cell_size, int row_padding,
                    int col_padding) const
    {
        velmar::fhog_extractor()(velmar_test::uniform_image(img.nr(), img.nc(), 128), planes,
                                 cell_size, row_padding, col_padding);
    }
};

// The level sizes of dlib's create_fhog_pyramid for one scanner: as many
// levels as rect_down allows before a level falls below the minimum size or
// the maximum count is reached, each level 5/6 of the one before.
std::vector<std::pair<long, long>> expected_levels(const image& img, const face_detector& d)
{
    const auto& scanner = d.get_scanner();
    // The full-size image always counts as the first level, whatever the minimum size. Pairs are
    // rows then columns, in the order counting_extractor records them.
    std::vector<std::pair<long, long>> levels{{img.nr(), img.nc()}};
    dlib::pyramid_down<6> pyr;
    dlib::rectangle rect = dlib::get_rect(img);
    while (true) {
        rect = pyr.rect_down(rect);
        // The rectangle only decides when to stop; the sizes come from the integer division below.
        // The level count includes the full-size image.
        if (rect.width() < scanner.get_min_pyramid_layer_width() ||
            rect.height() < scanner.get_min_pyramid_layer_height() ||
            levels.size() >= scanner.get_max_pyramid_levels())
            break;
        // Rounds down at every level and starts from the rounded size: 600 rows become 500, then
        // 416, then 346.
        levels.emplace_back(levels.back().first * 5 / 6, levels.back().second * 5 / 6);
    }
    return levels;
}

TEST(DetectionPath, FeaturesComeFromTheGivenExtractor)
{
    const face_detector frontal = dlib::get_frontal_face_detector();
    const image img = velmar_test::load_sample("Tom_Cruise_avp_2014_4.jpg");

    std::vector<dlib::rect_detection> plain, counted, blind;
    velmar::evaluate_face_detectors({frontal}, img, plain);
    // The blind run below expects no hits, which proves something only if the real image gives
    // some.
    ASSERT_GT(plain.size(), 0u);

    std::vector<std::pair<long, long>> levels;
    std::set<const fhog_planes*> plane_sets;
    velmar::evaluate_face_detectors({frontal}, img, counted, 0.0,
                                    counting_extractor{&levels, &plane_sets});
    EXPECT_TRUE(same_detections(counted, plain));
    EXPECT_EQ(levels, expected_levels(img, frontal));
    // Level after level into one plane set: one level's features at a time.
    EXPECT_EQ(plane_sets.size(), 1u);

    // With two cell sizes every detector gets its own pyramid.
    levels.clear();
    // The half-scale model copies the minimum level size and maximum count of the frontal one, so
    // its own pyramid has as many levels and the total is exactly double. The records had to be
    // cleared first because the extractor only appends.
    velmar::evaluate_face_detectors({frontal, half_scale(frontal)}, img, counted, 0.0,
                                    counting_extractor{&levels});
    EXPECT_EQ(levels.size(), 2 * expected_levels(img, frontal).size());

    velmar::evaluate_face_detectors({frontal}, img, blind, 0.0, blind_extractor{});
    EXPECT_TRUE(blind.empty());
}

TEST(FhogExtractor, GivesOurFeaturesAndEmptyPlanesForSmallImages)
{
    const image img = velmar_test::load_sample("2008_002079.jpg");
    fhog_planes ours, direct;
    velmar::fhog_extractor()(img, ours, 8, 12, 12);
    velmar::impl_extract_fhog_features(img, direct, 8, 12, 12);
    ASSERT_EQ(ours.size(), 31u);
    ASSERT_EQ(direct.size(), 31u);
    for (unsigned long p = 0; p < ours.size(); ++p) {
        ASSERT_EQ(ours[p].size(), direct[p].size());
        // Compares a whole plane in one go, which relies on array2d storing its rows one after
        // another. The sizes were asserted equal just before, so neither plane is read past its
        // end.
        EXPECT_EQ(std::memcmp(&ours[p][0][0], &direct[p][0][0], ours[p].size() * sizeof(float)), 0);
    }

    // 19 rows at cell size 8 round to 2 cell rows, and without the outer ring no feature row is
    // left. `ours` still holds the photo's planes here, so all 31 must be emptied and not merely
    // left alone.
    velmar::fhog_extractor()(velmar_test::random_image(19, 100, 1), ours, 8, 12, 12);
    ASSERT_EQ(ours.size(), 31u);
    for (unsigned long p = 0; p < ours.size(); ++p)
        EXPECT_EQ(ours[p].size(), 0u);
}

}  // namespace
