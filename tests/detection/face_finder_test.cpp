// The detection core: the model bank, the recombination of kept levels into
// faces with their confidence and model, and the whole path against the
// window's Detector on real photos.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <dlib/image_io.h>
#include <dlib/image_processing.h>
#include <dlib/image_transforms.h>
#include <dlib/serialize.h>

#include "detection/detector.h"
#include "detection/face_finder.h"
#include "detection/frontal_model.h"
#include "detection/gates.h"
#include "detection/model_bank.h"
#include "tests/support/detection_hit.h"
#include "tests/support/read_file.h"
#include "tests/support/scoped_workdir.h"
#include "tests/support/temp_dir.h"

using velmar::Detector;
using velmar::face_detector;
using velmar::read_frontal_model;

namespace {

using velmar::model_id;

// VELMAR_SAMPLES_DIR and VELMAR_MODELS_DIR must be defined as strings by the build. Keeping them
// as std::string lets the tests append "/" and a file name with +.
const std::string samples = VELMAR_SAMPLES_DIR;
const std::string models = VELMAR_MODELS_DIR;
// Each file appears once, although faces_right.dat is read for level 0 and again for level 1.
const char* const model_files[] = {"faces_large.dat", "faces_left.dat", "faces_right.dat",
                                   "faces_small.dat", "faces_left_small.dat"};

// Detectors are compared through their serialized bytes. This relies on a detector read from a
// model file serializing back to exactly the bytes of that file.
std::string serialized(const face_detector& d)
{
    std::ostringstream out;
    dlib::serialize(d, out);
    return out.str();
}

std::string describe(const std::vector<velmar::face>& faces)
{
    std::ostringstream out;
    for (const auto& f : faces)
        out << " " << f.rect << " " << f.confidence << " " << velmar::model_name(f.model);
    return out.str();
}

// Hits compared field by field.
bool same_hits(const std::vector<dlib::rect_detection>& a, const std::vector<dlib::rect_detection>& b)
{
    // The four-iterator form of std::equal returns false when the lengths differ, so a missing or
    // extra hit counts as a difference. Confidences are compared exactly, without a tolerance.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
        return x.rect == y.rect && x.detection_confidence == y.detection_confidence &&
               x.weight_index == y.weight_index;
    });
}

}  // namespace

namespace velmar {
// This stands in velmar, not in the unnamed namespace, because std::vector's == and GoogleTest
// find it by argument-dependent lookup on velmar::face.
bool operator==(const face& a, const face& b)
{
    return a.rect == b.rect && a.confidence == b.confidence && a.model == b.model;
}
}  // namespace velmar

// ---------------------------------------------------------------------------
// The bank

TEST(ModelBank, ReadsTheFilesInOrderIntoTheFixedComposition)
{
    std::map<std::string, std::string> bytes;
    for (const char* name : model_files)
        bytes[name] = read_file(models + "/" + name);
    // The built-in model has no file among model_files, so its reference bytes come from
    // serializing what read_frontal_model returns.
    const std::string frontal = serialized(read_frontal_model());

    for (bool small : {false, true}) {
        for (bool very_small : {false, true}) {
            SCOPED_TRACE(testing::Message() << "small " << small << ", very small " << very_small);
            std::vector<std::string> asked;
            // This reader serves models from memory and records each name asked for. A name
            // outside model_files makes bytes.at throw, which fails the test.
            const auto from_streams = [&](const std::string& name) {
                asked.push_back(name);
                std::istringstream in(bytes.at(name));
                face_detector detector;
                dlib::deserialize(detector, in);
                return detector;
            };
            const velmar::model_bank bank = velmar::read_model_bank(from_streams, {small, very_small});

            // With small set, six names are expected: the three of level 1 first, then the three
            // of level 0, with faces_right.dat in both groups. The very small option adds no name,
            // since level 2 holds the built-in model alone.
            std::vector<std::string> order = {"faces_large.dat", "faces_left.dat", "faces_right.dat"};
            if (small)
                order.insert(order.begin(),
                             {"faces_small.dat", "faces_left_small.dat", "faces_right.dat"});
            EXPECT_EQ(asked, order);

            // The sizes are asserted, not just expected, because the loop below passes every index
            // to set_model, which throws for a position outside the composition.
            ASSERT_EQ(bank.sets[0].size(), 4u);
            ASSERT_EQ(bank.sets[1].size(), small ? 4u : 0u);
            ASSERT_EQ(bank.sets[2].size(), very_small ? 1u : 0u);
            for (unsigned level = 0; level < velmar::level_count; ++level) {
                for (unsigned long i = 0; i < bank.sets[level].size(); ++i) {
                    // The name of a model is also its file name, so it serves as the key into
                    // bytes. The built-in model has to be singled out first, because its name is
                    // no key there.
                    const model_id model = velmar::set_model(level, i);
                    const std::string expected = model == model_id::built_in
                                                     ? frontal
                                                     : bytes.at(velmar::model_name(model));
                    EXPECT_EQ(serialized(bank.sets[level][i]), expected) << level << " " << i;
                }
            }
        }
    }
}

TEST(ModelBank, CompositionAndNames)
{
    // Each row ties a position in a level's set to its model. The same index can mean different
    // models: index 1 is faces_large.dat at level 0 but faces_small.dat at level 1.
    struct row {
        unsigned level;
        unsigned long index;
        model_id model;
        const char* name;
    } rows[] = {
        {0, 0, model_id::built_in, "built-in"},
        {0, 1, model_id::large, "faces_large.dat"},
        {0, 2, model_id::left, "faces_left.dat"},
        {0, 3, model_id::right, "faces_right.dat"},
        {1, 0, model_id::built_in, "built-in"},
        {1, 1, model_id::small, "faces_small.dat"},
        {1, 2, model_id::left_small, "faces_left_small.dat"},
        {1, 3, model_id::right, "faces_right.dat"},
        {2, 0, model_id::built_in, "built-in"},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(velmar::set_model(r.level, r.index), r.model) << r.level << " " << r.index;
        // Wrapping one side in std::string compares the characters; two plain C strings would be
        // compared by address.
        EXPECT_EQ(std::string(velmar::model_name(r.model)), r.name);
    }
    // These are the first positions past each end: level 0 stops at index 3, level 2 at index 0,
    // and there is no level 3.
    EXPECT_THROW(velmar::set_model(0, 4), std::out_of_range);
    EXPECT_THROW(velmar::set_model(2, 1), std::out_of_range);
    EXPECT_THROW(velmar::set_model(3, 0), std::out_of_range);
}

TEST(ModelBank, FolderErrorsNameTheFileThatFailed)
{
    // The failing column is the first file in reading order that cannot be loaded. With small set
    // and an empty folder that is faces_small.dat, because the level 1 files are read before
    // faces_large.dat.
    struct row {
        const char* what;
        bool small;
        std::vector<const char*> present;
        const char* damaged;  // written with bytes that are no model, or null
        std::string failing;
    } rows[] = {
        {"nothing there", true, {}, nullptr, "faces_small.dat"},
        {"small models not needed", false, {"faces_large.dat", "faces_left.dat"}, nullptr,
         "faces_right.dat"},
        {"second small model missing", true,
         {"faces_small.dat", "faces_large.dat", "faces_left.dat", "faces_right.dat"}, nullptr,
         "faces_left_small.dat"},
        {"damaged file", false, {"faces_large.dat", "faces_right.dat"}, "faces_left.dat",
         "faces_left.dat"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        // A new folder for each row keeps files copied for one case from satisfying the next.
        temp_dir dir;
        for (const char* name : r.present)
            std::filesystem::copy_file(models + "/" + name, dir.file(name));
        // The temporary stream is destroyed at the end of this statement, so the bytes are written
        // and the file closed before the bank is loaded.
        if (r.damaged)
            std::ofstream(dir.file(r.damaged), std::ios::binary) << "not a detector";
        // A try block is used instead of EXPECT_THROW because the path and message of the caught
        // error are examined. ADD_FAILURE is reached only if loading succeeds.
        try {
            velmar::load_model_bank(dir.path(), {r.small, false});
            ADD_FAILURE() << "loaded";
        } catch (const velmar::model_file_error& e) {
            EXPECT_EQ(e.path(), dir.file(r.failing));
            // Searching backwards from position 0 can match only at the very start, so a result of
            // 0 means the message begins with the path and a colon.
            EXPECT_EQ(std::string(e.what()).rfind(dir.file(r.failing) + ": ", 0), 0u) << e.what();
        }
    }
    // A complete folder loads, and the error type is dlib's.
    EXPECT_EQ(velmar::load_model_bank(models, {true, true}).sets[1].size(), 4u);
    // EXPECT_THROW also accepts classes derived from the named type, so this holds for a more
    // specific error that derives from dlib's.
    EXPECT_THROW(velmar::load_model_bank("/no/such/folder", {false, false}),
                 dlib::serialization_error);
}

TEST(ModelBankCache, KeepsTheBankUntilAModelFileChanges)
{
    // The test overwrites, re-dates and renames model files, so it works on its own copies and
    // leaves the shared models folder alone.
    temp_dir dir;
    for (const char* name : model_files)
        std::filesystem::copy_file(models + "/" + name, dir.file(name));
    velmar::model_bank_cache cache(dir.path());

    const auto first = cache.bank({true, false});
    // Index 2 of level 0 is the position of faces_left.dat, the file that is replaced below.
    EXPECT_EQ(serialized(first->sets[0][2]), read_file(dir.file("faces_left.dat")));
    // The returned handles are compared, not the model contents. Keeping first until the end of
    // the test also means a bank read later cannot reuse its address.
    EXPECT_EQ(cache.bank({true, false}), first) << "unchanged files are not read again";

    // Another model under the same name (another size): read again.
    std::filesystem::copy_file(models + "/faces_large.dat", dir.file("faces_left.dat"),
                               std::filesystem::copy_options::overwrite_existing);
    const auto second = cache.bank({true, false});
    EXPECT_NE(second, first);
    // The position still belongs to faces_left.dat, but it now holds the bytes copied from
    // faces_large.dat, which shows the new content was really read.
    EXPECT_EQ(serialized(second->sets[0][2]), read_file(models + "/faces_large.dat"));
    EXPECT_EQ(cache.bank({true, false}), second);

    // Same size, other modification time: read again.
    const auto later = std::filesystem::last_write_time(dir.file("faces_small.dat")) +
                       std::chrono::seconds(5);
    // The contents stay the same, so only the time can cause the new read. Setting it five seconds
    // ahead avoids depending on how finely the file system records times.
    std::filesystem::last_write_time(dir.file("faces_small.dat"), later);
    const auto third = cache.bank({true, false});
    EXPECT_NE(third, second);

    // Other options: the bank of those options.
    const auto fourth = cache.bank({false, true});
    EXPECT_NE(fourth, third);
    // The options are small off and very small on, so level 1 is empty while level 2 still has its
    // one model.
    EXPECT_EQ(fourth->sets[1].size(), 0u);
    EXPECT_EQ(fourth->sets[2].size(), 1u);

    // A file gone: the error of load_model_bank, every time, and nothing kept.
    std::filesystem::rename(dir.file("faces_right.dat"), dir.file("aside"));
    // The second round shows that a failed call neither leaves a result behind nor falls back to
    // the bank returned before the file vanished.
    for (int round = 0; round < 2; ++round)
        EXPECT_THROW(cache.bank({false, true}), velmar::model_file_error);
    // Renaming keeps the file's contents and modification time, so the next call succeeds simply
    // because the file is back.
    std::filesystem::rename(dir.file("aside"), dir.file("faces_right.dat"));
    EXPECT_EQ(cache.bank({false, true})->sets[0].size(), 4u);
}

// ---------------------------------------------------------------------------
// Recombination

TEST(RecombineLevels, FacesKeepTheirConfidenceAndTheModelOfTheirLevel)
{
    // Hits are stored in the coordinates of their own level, which doubles at each step. The level
    // 1 box 400 to 599 therefore comes back as 200 to 299, and the level 2 box 2000 to 2399 as 500
    // to 599.
    velmar::level_results kept;
    kept[0] = {hit(0.9, 1, 0, 0, 99, 99),                 // faces_large.dat
               hit(0.8, 2, 1000, 1000, 1099, 1099)};      // faces_left.dat
    // Halved, this box is 0 to 99, the same as the first level 0 hit. It wins with 0.5 against 0.9
    // because weight index 0, the built-in model, displaces a model file's face whatever the
    // confidences.
    kept[1] = {hit(0.5, 0, 0, 0, 199, 199),               // built-in, same face as above
               hit(0.4, 3, 400, 400, 599, 599)};           // faces_right.dat at level 1
    kept[2] = {hit(0.3, 0, 2000, 0, 2399, 399)};          // built-in at level 2
    // All rows share kept, so recombination must not change it; this copy is compared at the end.
    const velmar::level_results before = kept;

    struct row {
        // The flags choose which upsampled levels take part. Hits of a level that is switched off
        // are present in kept but must not appear among the faces.
        bool level1, level2;
        std::vector<velmar::face> faces;
    } rows[] = {
        {false, false,
         {{dlib::rectangle(0, 0, 99, 99), 0.9, model_id::large},
          {dlib::rectangle(1000, 1000, 1099, 1099), 0.8, model_id::left}}},
        {false, true,
         {{dlib::rectangle(0, 0, 99, 99), 0.9, model_id::large},
          {dlib::rectangle(1000, 1000, 1099, 1099), 0.8, model_id::left},
          {dlib::rectangle(500, 0, 599, 99), 0.3, model_id::built_in}}},
        // The built-in level-1 face displaces the level-0 face of a model file
        // and joins after the surviving level-0 faces; level 2 follows level 1.
        {true, true,
         {{dlib::rectangle(1000, 1000, 1099, 1099), 0.8, model_id::left},
          {dlib::rectangle(0, 0, 99, 99), 0.5, model_id::built_in},
          {dlib::rectangle(200, 200, 299, 299), 0.4, model_id::right},
          {dlib::rectangle(500, 0, 599, 99), 0.3, model_id::built_in}}},
    };
    for (const auto& r : rows) {
        const auto faces = velmar::recombine_levels(kept, {r.level1, r.level2});
        EXPECT_EQ(faces, r.faces) << r.level1 << r.level2 << describe(faces);
    }
    for (unsigned level = 0; level < velmar::level_count; ++level)
        EXPECT_TRUE(same_hits(kept[level], before[level]));
}

// ---------------------------------------------------------------------------
// The whole path on real photos

namespace {

// The window's Detector for `photo`, run quietly.
struct window_run {
    // The work folder is declared first and lasts until the constructor ends, so the copied models
    // are there both when the Detector is built and when it detects.
    window_run(const std::string& photo, bool small, bool very_small)
    {
        scoped_workdir dir;
        dir.copy_from(models, {"faces_large.dat", "faces_left.dat", "faces_right.dat",
                               "faces_small.dat", "faces_left_small.dat"});
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        detector = std::make_unique<Detector>(photo, small, very_small);
        detector->detect(rects);
        // GoogleTest allows one capture per stream at a time, so both are ended here before
        // another run or test starts its own. The text is dropped.
        testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
    }
    // Holding the Detector by pointer lets it be built in the constructor body, after the folder
    // is filled and the captures have started. It is kept so tests can read its stored results.
    std::unique_ptr<Detector> detector;
    std::vector<dlib::rectangle> rects;
};

}  // namespace

TEST(FindFaces, SameFacesAsTheWindowForEachOptionSetting)
{
    const std::string photo = samples + "/2008_002506.jpg";
    dlib::array2d<unsigned char> image;
    dlib::load_image(image, photo);
    for (bool small : {false, true}) {
        for (bool very_small : {false, true}) {
            SCOPED_TRACE(testing::Message() << "small " << small << ", very small " << very_small);
            const window_run window(photo, small, very_small);
            const velmar::model_bank bank = velmar::load_model_bank(models, {small, very_small});

            // The hits of each level are compared before merging and the final faces after it, so
            // a failure shows which of the two stages differs.
            const velmar::level_results kept = velmar::detect_levels(bank, image);
            for (unsigned level = 0; level < velmar::level_count; ++level)
                EXPECT_TRUE(same_hits(kept[level], window.detector->stored_results(level))) << level;

            const std::vector<velmar::face> faces = velmar::find_faces(bank, image);
            std::vector<dlib::rectangle> rects;
            for (const auto& f : faces)
                rects.push_back(f.rect);
            EXPECT_EQ(rects, window.rects);
            // Without this, two empty lists would agree and the comparison above would prove
            // nothing.
            EXPECT_FALSE(rects.empty());

            // Each face is a kept hit of some level, brought to level 0, with
            // that hit's confidence and the model at its position.
            for (const auto& f : faces) {
                bool traced = false;
                for (unsigned level = 0; level < velmar::level_count; ++level) {
                    // Conversion rewrites the rectangles in place, so it works on a copy and kept
                    // stays usable for the next face. Level 0 hits are already in photo
                    // coordinates.
                    std::vector<dlib::rect_detection> hits = kept[level];
                    if (level > 0)
                        velmar::convert_to_level0(hits, velmar::level_factor(level));
                    for (const auto& h : hits)
                        traced = traced || (h.rect == f.rect && h.detection_confidence == f.confidence &&
                                            velmar::set_model(level, h.weight_index) == f.model);
                }
                EXPECT_TRUE(traced) << f.rect;
            }
        }
    }
}

TEST(SearchLevels, CountsAndInPlaceSearchFollowTheCore)
{
    const std::string photo = samples + "/2008_002470.jpg";
    dlib::array2d<unsigned char> image;
    dlib::load_image(image, photo);
    const velmar::model_bank bank = velmar::load_model_bank(models, {true, true});

    const velmar::level_search search = velmar::search_levels(bank, image);
    // This image is doubled once on each turn after the first, so it is twice the photo's size at
    // level 1 and four times at level 2. The levels must be visited in ascending order.
    dlib::array2d<unsigned char> level_image;
    dlib::assign_image(level_image, image);
    for (unsigned level = 0; level < velmar::level_count; ++level) {
        if (level > 0)
            dlib::pyramid_up(level_image);
        // The oracle: dlib's evaluate_detectors on dlib's upsampled image.
        std::vector<dlib::rect_detection> hits;
        std::vector<face_detector> set = bank.sets[level];
        // The last argument is an adjustment to the detection threshold; 0.0 leaves each
        // detector's own threshold as it is.
        dlib::evaluate_detectors(set, level_image, hits, 0.0);
        // Three stages are checked from the same raw hits: found counts them all, gated counts
        // what gate_level lets through, and kept is what settle_hits leaves.
        const auto gated = velmar::gate_level(level, hits);
        EXPECT_EQ(search.counts[level].found, hits.size()) << level;
        EXPECT_EQ(search.counts[level].gated, gated.size()) << level;
        EXPECT_TRUE(same_hits(search.kept[level], velmar::settle_hits(level, hits).kept)) << level;
    }
    // At least one raw hit must come from an upsampled level; otherwise the checks for those
    // levels would only compare empty lists.
    EXPECT_GT(search.counts[1].found + search.counts[2].found, 0u);

    // In place: the same outcome, and the image left at level 2.
    dlib::array2d<unsigned char> work;
    dlib::assign_image(work, image);
    // The search enlarges the image it is given, hence the separate copy in work.
    const velmar::level_search in_place = velmar::search_levels_in_place(bank, work);
    for (unsigned level = 0; level < velmar::level_count; ++level) {
        EXPECT_TRUE(same_hits(in_place.kept[level], search.kept[level])) << level;
        EXPECT_EQ(in_place.counts[level].found, search.counts[level].found) << level;
        EXPECT_EQ(in_place.counts[level].gated, search.counts[level].gated) << level;
    }
    // The loop above has doubled level_image twice, so its size is the reference for level 2.
    EXPECT_EQ(work.nr(), level_image.nr());
    EXPECT_EQ(work.nc(), level_image.nc());
}

TEST(DetectorOverDecodedImage, SameLinesAndFacesAsFromTheFile)
{
    const std::string photo = samples + "/2008_002506.jpg";
    // The options here must match those of the bank loaded below, or the two detectors would
    // search with different models.
    const window_run from_file(photo, true, false);
    dlib::array2d<unsigned char> grey;
    dlib::load_image(grey, photo);
    const auto bank =
        std::make_shared<const velmar::model_bank>(velmar::load_model_bank(models, {true, false}));

    testing::internal::CaptureStderr();
    // The name is not a path to the photo, so the faces found must come from grey; the name itself
    // is expected back in the line on stderr.
    Detector detector(bank, "any name", grey);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Load filename = any name \n");
    std::vector<dlib::rectangle> rects;
    testing::internal::CaptureStdout();
    detector.detect(rects);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(rects, from_file.rects);
    for (unsigned level = 0; level < velmar::level_count; ++level)
        EXPECT_TRUE(same_hits(detector.stored_results(level), from_file.detector->stored_results(level)));
    // The caller's image is copied, not upsampled.
    dlib::array2d<unsigned char> again;
    dlib::load_image(again, photo);
    // The three-iterator std::equal reads as many pixels from again as grey holds, so the row
    // counts are asserted first. An upsampled image would already stop the test here.
    ASSERT_EQ(grey.nr(), again.nr());
    EXPECT_TRUE(std::equal(grey.begin(), grey.end(), again.begin()));
}
