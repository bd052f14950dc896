// The model tools: face selection by turn, the held-out split, the detection
// tally against dlib's own test_object_detection_function, and a smoke run of
// the trainer and the evaluator on dlib's sample photos.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <dlib/data_io.h>
#include <dlib/image_processing.h>
#include <dlib/image_processing/frontal_face_detector.h>
#include <dlib/serialize.h>
#include <dlib/svm_threaded.h>

#include "features/face_detector.h"
#include "tools/box_offset.h"
#include "tools/dataset_subset.h"
#include "tools/detection_tally.h"
#include "tools/false_hit_tally.h"
#include "tools/face_selection.h"
#include "tools/photo_variants.h"
#include "tools/training_set.h"
#include "tools/unlabelled_faces.h"
#include "tests/support/temp_dir.h"

using velmar::face_detector;

namespace {

namespace fs = std::filesystem;
using dlib::image_dataset_metadata::box;

const std::string samples = VELMAR_SAMPLES_DIR;

box labelled_face(dlib::point le, dlib::point re, dlib::point mo)
{
    box face(dlib::rectangle(10, 10, 109, 109));
    face.parts["le"] = le;
    face.parts["re"] = re;
    face.parts["mo"] = mo;
    return face;
}

TEST(FaceSelection, TurnFollowsTheMouthAlongTheEyeAxisAndFlipsWithTheMirror)
{
    struct turn_case { box face; double turn; };
    const turn_case cases[] = {
        {labelled_face({40, 50}, {80, 50}, {60, 90}), 0.0},    // frontal
        {labelled_face({40, 50}, {80, 50}, {52, 90}), -0.2},   // turned to the image's left
        {labelled_face({40, 50}, {80, 50}, {68, 90}), 0.2},    // turned to the image's right
        {labelled_face({40, 40}, {80, 80}, {30, 90}), 0.0},    // tilted 45 degrees, frontal
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(velmar::estimate_turn(c.face), c.turn, 1e-12);
        const auto mirrored = velmar::mirror_faces({c.face}, 200);
        EXPECT_NEAR(velmar::estimate_turn(mirrored[0]), -c.turn, 1e-12);
        EXPECT_EQ(mirrored[0].rect, dlib::rectangle(90, 10, 189, 109));
        EXPECT_EQ(velmar::mirror_faces(mirrored, 200)[0].parts, c.face.parts);
    }
    box no_mouth = cases[0].face;
    no_mouth.parts.erase("mo");
    EXPECT_TRUE(std::isnan(velmar::estimate_turn(no_mouth)));
}

TEST(FaceSelection, UnselectedFacesBecomeIgnoreBoxesInUpsampledCoordinates)
{
    std::vector<box> faces = {labelled_face({40, 50}, {80, 50}, {52, 90}),   // left, side 100
                              labelled_face({40, 50}, {80, 50}, {68, 90}),   // right, side 100
                              box(dlib::rectangle(0, 0, 29, 29))};           // no parts, side 30
    velmar::face_rule left;
    left.side = velmar::turn_side::left;
    left.min_side = 150;
    std::vector<dlib::rectangle> selected, ignored;
    velmar::select_faces(faces, 1, left, selected, ignored);
    const dlib::pyramid_down<2> pyramid;
    ASSERT_EQ(selected.size(), 1u);
    EXPECT_EQ(selected[0], pyramid.rect_up(faces[0].rect));
    ASSERT_EQ(ignored.size(), 2u);
    EXPECT_EQ(ignored[1], pyramid.rect_up(faces[2].rect));

    left.min_side = 250;  // 200 px after one upsampling: now too small
    velmar::select_faces(faces, 1, left, selected, ignored);
    EXPECT_TRUE(selected.empty());
    EXPECT_EQ(ignored.size(), 3u);
}

TEST(FaceSelection, SmallFacesGrowToASquareAboutTheirCentre)
{
    // (rect, side, expected)
    const struct {
        dlib::rectangle rect;
        long side;
        dlib::rectangle grown;
    } cases[] = {
        {dlib::rectangle(10, 20, 57, 67), 64, dlib::rectangle(2, 12, 65, 75)},    // 48 square
        {dlib::rectangle(10, 20, 49, 59), 64, dlib::rectangle(-2, 8, 61, 71)},    // 40 square
        {dlib::rectangle(0, 0, 39, 63), 64, dlib::rectangle(0, 0, 39, 63)},       // height reaches 64
        {dlib::rectangle(5, 5, 104, 104), 64, dlib::rectangle(5, 5, 104, 104)},   // larger
        {dlib::rectangle(5, 5, 14, 14), 0, dlib::rectangle(5, 5, 14, 14)},        // off
    };
    for (const auto& c : cases) {
        const dlib::rectangle grown = velmar::grown_box(c.rect, c.side);
        EXPECT_EQ(grown, c.grown) << c.rect;
        EXPECT_TRUE(grown.contains(c.rect)) << c.rect;
    }
}

TEST(FaceSelection, LabelsSelectFacesAndMirrorWithTheImage)
{
    const std::pair<std::string, std::string> mirrored[] = {
        {"left", "right"},           {"right", "left"},
        {"profile_left", "profile_right"}, {"profile_right", "profile_left"},
        {"frontal", "frontal"},      {"", ""},
        {"leftish", "leftish"},      {"left_eye_right", "right_eye_left"},
    };
    for (const auto& [label, want] : mirrored)
        EXPECT_EQ(velmar::mirrored_label(label), want) << label;

    std::vector<box> faces(3, box(dlib::rectangle(10, 10, 109, 109)));
    faces[0].label = "profile_left";
    faces[1].label = "frontal";
    faces[2].label = "profile_left";
    faces[2].ignore = true;
    velmar::face_rule rule;
    rule.labels = {"left", "profile_left"};
    std::vector<dlib::rectangle> selected, ignored;
    velmar::select_faces(faces, 0, rule, selected, ignored);
    EXPECT_EQ(selected, std::vector<dlib::rectangle>{faces[0].rect});
    EXPECT_EQ(ignored.size(), 2u);

    // In the mirrored image the same face is a right profile, which the same
    // rule no longer selects.
    velmar::select_faces(velmar::mirror_faces(faces, 200), 0, rule, selected, ignored);
    EXPECT_TRUE(selected.empty());
    EXPECT_EQ(velmar::mirror_faces(faces, 200)[0].label, "profile_right");
}

TEST(DatasetSubset, SplitTableHoldsOutTheFilesItMarks)
{
    const fs::path csv = fs::temp_directory_path() / "velmar_split_table_test.csv";
    {
        std::ofstream out(csv);
        out << "file,label,group,split\n"
               "a.jpg,frontal,1,train\n"
               "b.jpg,left,2,test\n"
               "c.jpg,frontal,3,test\n";
    }
    const auto held_files = velmar::read_held_out_files(csv.string(), "split", "test");
    EXPECT_EQ(held_files, (std::set<std::string>{"b.jpg", "c.jpg"}));
    EXPECT_THROW(velmar::read_held_out_files(csv.string(), "no_such_column", "test"),
                 std::runtime_error);
    fs::remove(csv);

    dlib::image_dataset_metadata::dataset data;
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg", "f.jpg"})
        data.images.emplace_back(name);
    velmar::subset_rule rule;
    rule.split_by_files = true;
    rule.held_out_files = held_files;
    rule.split = velmar::split_part::held_out;
    EXPECT_EQ(velmar::pick_images(data, rule), (std::vector<unsigned long>{1, 2}));
    rule.split = velmar::split_part::training;  // index 0 and 5 are no longer held out
    EXPECT_EQ(velmar::pick_images(data, rule), (std::vector<unsigned long>{0, 3, 4, 5}));
}

TEST(DatasetSubset, SplitEveryAndCapPickDisjointDocumentedImages)
{
    dlib::image_dataset_metadata::dataset data;
    data.images.resize(23);
    const auto held = velmar::pick_images(data, {velmar::split_part::held_out, 1, 100, false, {}});
    const auto train = velmar::pick_images(data, {velmar::split_part::training, 1, 100, false, {}});
    EXPECT_EQ(held, (std::vector<unsigned long>{0, 5, 10, 15, 20}));
    EXPECT_EQ(train.size() + held.size(), data.images.size());
    EXPECT_EQ(velmar::pick_images(data, {velmar::split_part::training, 3, 4, false, {}}),
              (std::vector<unsigned long>{1, 4, 8, 12}));
}

// Our tally over the detections of dlib's detector equals dlib's own
// test_object_detection_function, including ignore boxes.
// dlib's sample training photos, with the last face of each photo that has
// more than two made an ignore box, so both kinds of box are exercised.
struct sample_photos {
    explicit sample_photos(bool upsampled)
    {
        dlib::load_image_dataset(images, faces, samples + "/training.xml");
        if (upsampled)
            dlib::upsample_image_dataset<dlib::pyramid_down<2>>(images, faces);
        ignored.resize(faces.size());
        for (std::size_t i = 0; i < faces.size(); ++i)
            if (faces[i].size() > 2) {
                ignored[i].push_back(faces[i].back());
                faces[i].pop_back();
            }
    }
    dlib::array<dlib::array2d<unsigned char>> images;
    std::vector<std::vector<dlib::rectangle>> faces, ignored;
};

TEST(DetectionTally, EqualsDlibsTestObjectDetectionFunction)
{
    sample_photos photos(true);
    auto& [images, faces, ignored] = photos;
    face_detector detector = dlib::get_frontal_face_detector();

    velmar::detection_tally tally;
    for (std::size_t i = 0; i < images.size(); ++i) {
        std::vector<velmar::scored_rect> hits;
        detector(images[i], hits, -0.5);  // a low threshold leaves false hits to count
        tally.add_image(faces[i], ignored[i], hits);
    }
    const dlib::matrix<double, 1, 3> expected = dlib::test_object_detection_function(
        detector, images, faces, ignored, dlib::test_box_overlap(), -0.5);
    EXPECT_LT(tally.precision(), 1.0);
    EXPECT_DOUBLE_EQ(tally.precision(), expected(0));
    EXPECT_DOUBLE_EQ(tally.recall(), expected(1));
    EXPECT_DOUBLE_EQ(tally.average_precision(), expected(2));
}

// The false hits are the detection tally's counted hits that match no face,
// here with a low threshold on dlib's sample photos; each is charged to its
// model, and one that touches a box lies near a face, not away from all.
TEST(FalseHitTally, CountsTheTallysFalseHitsByModelAndPerMegapixel)
{
    sample_photos photos(false);
    auto& [images, faces, ignored] = photos;
    face_detector detector = dlib::get_frontal_face_detector();
    velmar::detection_tally tally;
    velmar::false_hit_tally false_hits;
    unsigned long long pixels = 0;
    for (std::size_t i = 0; i < images.size(); ++i) {
        std::vector<velmar::scored_rect> hits;
        detector(images[i], hits, -0.8);
        tally.add_image(faces[i], ignored[i], hits);
        std::vector<velmar::model_hit> found;
        for (std::size_t h = 0; h < hits.size(); ++h)  // alternate the models
            found.push_back({hits[h].first, h % 2 ? velmar::model_id::right : velmar::model_id::built_in,
                             hits[h].second});
        std::vector<dlib::rectangle> boxes = faces[i];
        boxes.insert(boxes.end(), ignored[i].begin(), ignored[i].end());
        false_hits.add_image(images[i].size(), velmar::false_hits_of(faces[i], ignored[i], found), boxes,
                             nullptr);
        pixels += images[i].size();
    }
    ASSERT_GT(tally.counted_hits(), tally.found());
    EXPECT_EQ(false_hits.hits(), tally.counted_hits() - tally.found());
    EXPECT_EQ(false_hits.hits(velmar::model_id::built_in) + false_hits.hits(velmar::model_id::right),
              false_hits.hits());
    EXPECT_GT(false_hits.hits(velmar::model_id::right), 0u);
    EXPECT_LE(false_hits.away_from_faces(), false_hits.hits());
    EXPECT_DOUBLE_EQ(false_hits.megapixels(), pixels / 1e6);
    EXPECT_DOUBLE_EQ(false_hits.per_megapixel(false_hits.hits()), false_hits.hits() / (pixels / 1e6));

    // One photo by hand: a second hit on a labelled face is false but near it,
    // a hit on an ignore box is not counted, one on the open wall is away.
    velmar::false_hit_tally one(2, 16);
    const dlib::rectangle face(10, 10, 49, 49), marked(100, 10, 139, 49);
    const std::vector<velmar::model_hit> found = {
        {1.0, velmar::model_id::built_in, face},
        {0.5, velmar::model_id::left, dlib::translate_rect(face, 15, 0)},
        {0.4, velmar::model_id::right, marked},
        {0.3, velmar::model_id::right, dlib::rectangle(10, 100, 49, 139)},
        {0.9, velmar::model_id::right, dlib::rectangle(100, 100, 139, 139)}};
    dlib::array2d<dlib::rgb_pixel> photo(200, 200);
    for (long r = 0; r < 200; ++r)
        for (long c = 0; c < 200; ++c)
            photo[r][c] = dlib::rgb_pixel(r, c, 0);
    const auto counted = velmar::false_hits_of({face}, {marked}, found);
    ASSERT_EQ(counted.size(), 3u);
    EXPECT_DOUBLE_EQ(counted[0].confidence, 0.9);  // strongest first
    one.add_image(photo.size(), counted, {face, marked}, &photo);
    EXPECT_EQ(one.hits(velmar::model_id::left), 1u);
    EXPECT_EQ(one.away_from_faces(velmar::model_id::left), 0u);
    EXPECT_EQ(one.hits(velmar::model_id::right), 2u);
    EXPECT_EQ(one.away_from_faces(velmar::model_id::right), 2u);
    EXPECT_EQ(one.hits(velmar::model_id::built_in), 0u);

    // The montage of faces_right.dat: its two crops, strongest (the lower
    // right, rows and columns about 120) left of the weaker.
    temp_dir dir;
    one.write_montages(dir.path(), 2);
    EXPECT_FALSE(fs::exists(dir.file("false_hits_built-in.png")));
    ASSERT_TRUE(fs::exists(dir.file("false_hits_faces_left.png")));
    dlib::array2d<dlib::rgb_pixel> sheet;
    dlib::load_image(sheet, dir.file("false_hits_faces_right.png"));
    ASSERT_EQ(sheet.nr(), 18);
    ASSERT_EQ(sheet.nc(), 36);
    EXPECT_NEAR(sheet[8][8].red, 120, 6);
    EXPECT_NEAR(sheet[8][8].green, 120, 6);
    EXPECT_NEAR(sheet[8][18 + 8].red, 120, 6);
    EXPECT_NEAR(sheet[8][18 + 8].green, 30, 6);
}

velmar::rgb_image filled(long rows, long cols, dlib::rgb_pixel colour)
{
    velmar::rgb_image image(rows, cols);
    dlib::assign_all_pixels(image, colour);
    return image;
}

// A photo whose every pixel tells its row and column.
velmar::rgb_image numbered(long rows, long cols)
{
    velmar::rgb_image photo(rows, cols);
    for (long r = 0; r < rows; ++r)
        for (long c = 0; c < cols; ++c)
            photo[r][c] = dlib::rgb_pixel(10 * r, 10 * c, 1);
    return photo;
}

TEST(PhotoVariants, PaddingRepeatsTheEdgePixelsAndMovesTheFaces)
{
    const velmar::rgb_image photo = numbered(2, 3);
    velmar::face_boxes boxes = {labelled_face({40, 50}, {80, 50}, {60, 90})};
    velmar::rgb_image padded;
    velmar::pad_photo(photo, 4, padded, boxes);
    ASSERT_EQ(padded.nr(), 10);
    ASSERT_EQ(padded.nc(), 11);
    for (long r = 0; r < padded.nr(); ++r)
        for (long c = 0; c < padded.nc(); ++c)
            EXPECT_EQ(padded[r][c], photo[std::clamp(r - 4, 0L, 1L)][std::clamp(c - 4, 0L, 2L)]);
    EXPECT_EQ(boxes[0].rect, dlib::rectangle(14, 14, 113, 113));
    EXPECT_EQ(boxes[0].parts["mo"], dlib::point(64, 94));
}

// Reflection mirrors the photo across each edge without repeating the edge
// pixel: with margin 2, padded column 0 is photo column 2, column 1 is column 1.
TEST(PhotoVariants, ReflectionPaddingMirrorsAcrossTheEdgesAndMovesTheFaces)
{
    const velmar::rgb_image photo = numbered(3, 4);
    const long source_row[] = {2, 1, 0, 1, 2, 1, 0};
    const long source_col[] = {2, 1, 0, 1, 2, 3, 2, 1};
    velmar::face_boxes boxes = {labelled_face({40, 50}, {80, 50}, {60, 90})};
    velmar::rgb_image padded;
    velmar::reflect_pad_photo(photo, 2, padded, boxes);
    ASSERT_EQ(padded.nr(), 7);
    ASSERT_EQ(padded.nc(), 8);
    for (long r = 0; r < padded.nr(); ++r)
        for (long c = 0; c < padded.nc(); ++c)
            EXPECT_EQ(padded[r][c], photo[source_row[r]][source_col[c]]) << r << ", " << c;
    EXPECT_EQ(boxes[0].rect, dlib::rectangle(12, 12, 111, 111));
    EXPECT_EQ(boxes[0].parts["mo"], dlib::point(62, 92));
    EXPECT_THROW(velmar::reflect_pad_photo(photo, 3, padded, boxes), std::invalid_argument);
}

// A drawn margin lies in [max / 4, max] and below the photo's shorter side.
TEST(PhotoVariants, RandomReflectionMarginStaysWithinItsBounds)
{
    std::mt19937 rng(3);
    for (int i = 0; i < 20; ++i) {
        for (const long side : {5L, 100L}) {
            velmar::face_boxes boxes;
            velmar::rgb_image padded;
            velmar::reflect_pad_randomly(numbered(side, side), 60, rng, padded, boxes);
            const long margin = (padded.nr() - side) / 2;
            EXPECT_EQ(padded.nc(), padded.nr());
            if (side == 5)
                EXPECT_EQ(margin, 4);
            else
                EXPECT_TRUE(margin >= 15 && margin <= 60) << margin;
        }
    }
}

// A quarter turn about the face moves each pixel exactly (east of the face
// goes north), leaves the face box in place and turns the other boxes'
// centres and the parts with the photo; a slanted turn leaves no empty
// corner, since the photo continues mirrored past its edges.
TEST(PhotoVariants, TurningAPhotoTurnsItsPixelsAndBoxesAboutTheFace)
{
    const velmar::rgb_image photo = numbered(5, 5);
    box face;
    face.rect = dlib::rectangle(0, 0, 4, 4);
    face.parts["nose"] = dlib::point(4, 2);
    box other;
    other.rect = dlib::rectangle(3, 2, 5, 2);
    other.ignore = true;
    velmar::face_boxes boxes = {other, face};
    velmar::rgb_image turned;
    velmar::rotate_photo(photo, 90, turned, boxes);
    ASSERT_EQ(turned.nr(), 5);
    ASSERT_EQ(turned.nc(), 5);
    for (long r = 0; r < 5; ++r)
        for (long c = 0; c < 5; ++c)
            EXPECT_EQ(turned[r][c], photo[c][4 - r]) << r << ", " << c;
    EXPECT_EQ(boxes[1].rect, face.rect);
    EXPECT_EQ(boxes[1].parts["nose"], dlib::point(2, 0));
    EXPECT_EQ(boxes[0].rect, dlib::rectangle(1, 0, 3, 0));

    velmar::face_boxes none;
    velmar::rotate_photo(photo, 0, turned, none);
    for (long r = 0; r < 5; ++r)
        for (long c = 0; c < 5; ++c)
            EXPECT_EQ(turned[r][c], photo[r][c]);

    const dlib::rgb_pixel grey(90, 120, 150);
    velmar::rotate_photo(filled(40, 60, grey), 30, turned, none);
    for (long r = 0; r < turned.nr(); ++r)
        for (long c = 0; c < turned.nc(); ++c)
            ASSERT_EQ(turned[r][c], grey) << r << ", " << c;
}

// A face pasted into a background lands whole, with its label, beside the
// background's faces (now ignored), and fades into the background with no
// visible edge; the same seed pastes it the same way.
TEST(PhotoVariants, CompositedFaceFadesIntoTheBackgroundAwayFromItsFaces)
{
    const dlib::rgb_pixel face_colour(200, 40, 40), photo_colour(40, 200, 40), back(0, 0, 255);
    velmar::rgb_image face_photo = filled(140, 120, photo_colour);
    const dlib::rectangle face(30, 40, 89, 99);  // 60 x 60, 30 px of context on each side
    dlib::fill_rect(face_photo, face, face_colour);
    velmar::face_boxes faces = {box(face)};
    faces[0].label = "profile_left";
    const velmar::face_boxes background_faces = {box(dlib::rectangle(0, 0, 39, 39))};
    const velmar::composite_rule rule;

    for (const long background_side : {150L, 600L}) {  // the small one must be enlarged
        const velmar::rgb_image background = filled(background_side, background_side, back);
        std::mt19937 rng(7), same(7);
        velmar::rgb_image out, again;
        velmar::face_boxes out_boxes, again_boxes;
        ASSERT_TRUE(velmar::composite_face(face_photo, faces, background, background_faces, rule,
                                           rng, out, out_boxes));
        ASSERT_TRUE(velmar::composite_face(face_photo, faces, background, background_faces, rule,
                                           same, again, again_boxes));
        ASSERT_EQ(out.nr(), again.nr());
        ASSERT_EQ(out.nc(), again.nc());
        EXPECT_TRUE(std::equal(out.begin(), out.end(), again.begin()));

        ASSERT_EQ(out_boxes.size(), 2u);
        EXPECT_TRUE(out_boxes[0].ignore);
        const auto& pasted = out_boxes[1];
        EXPECT_FALSE(pasted.ignore);
        EXPECT_EQ(pasted.label, "profile_left");
        EXPECT_GE(pasted.rect.width(), rule.min_side);
        EXPECT_LE(pasted.rect.width(), rule.max_side);
        EXPECT_GE(std::min(out.nr(), out.nc()), 3 * pasted.rect.width() - 2);
        EXPECT_TRUE(dlib::get_rect(out).contains(pasted.rect));
        EXPECT_TRUE(pasted.rect.intersect(out_boxes[0].rect).is_empty());
        // Inside the face box (away from the resampled rim) the face, whole
        // but for the resampling's rounding.
        const dlib::rectangle core = dlib::shrink_rect(pasted.rect, 2);
        for (long r = core.top(); r <= core.bottom(); ++r)
            for (long c = core.left(); c <= core.right(); ++c)
                ASSERT_TRUE(std::abs(out[r][c].red - face_colour.red) <= 2 &&
                            std::abs(out[r][c].green - face_colour.green) <= 2 &&
                            std::abs(out[r][c].blue - face_colour.blue) <= 2)
                    << r << " " << c;
        // Half way out into the context, both photos mixed; at the rim of the
        // pasted region, the background almost alone.
        const long mid = pasted.rect.left() - pasted.rect.width() / 4;
        const dlib::rgb_pixel& half = out[dlib::center(pasted.rect).y()][mid];
        EXPECT_GT(half.green, 60);
        EXPECT_GT(half.blue, 60);
        const long rim = pasted.rect.left() - pasted.rect.width() / 2;
        EXPECT_GE(out[dlib::center(pasted.rect).y()][rim].blue, 230);
    }
    EXPECT_FALSE([&] {
        std::mt19937 rng(1);
        velmar::rgb_image out;
        velmar::face_boxes out_boxes;
        velmar::face_boxes only_ignored = faces;
        only_ignored[0].ignore = true;
        return velmar::composite_face(face_photo, only_ignored, filled(400, 400, back), {}, rule,
                                      rng, out, out_boxes);
    }());
}

// Training on pasted faces: each picked image gives one training image per
// face that found a place, holding that face alone (the photo it went into
// keeps its faces as ignore boxes), the same for the same seed.
TEST(PhotoVariants, TrainingImagesHoldTheirFacePastedIntoAnotherPhoto)
{
    velmar::preparation prep;
    prep.only_with_faces = true;
    prep.composite_into = samples + "/testing.xml";
    velmar::subset_rule first_three;
    first_three.max_images = 3;
    velmar::training_set set, again;
    velmar::append_dataset(samples + "/training.xml", first_three, prep, set);
    velmar::append_dataset(samples + "/training.xml", first_three, prep, again);
    ASSERT_EQ(set.images.size(), 3u);
    for (std::size_t i = 0; i < set.images.size(); ++i) {
        EXPECT_EQ(set.faces[i].size(), 1u);
        EXPECT_FALSE(set.ignored[i].empty());  // testing.xml's photos all hold faces
        EXPECT_EQ(set.faces[i], again.faces[i]);
        EXPECT_TRUE(std::equal(set.images[i].begin(), set.images[i].end(), again.images[i].begin()));
    }
}

// With mirrored copies and a rule that selects one side, only the variant
// (as loaded or mirrored) whose face is selected is pasted into another photo,
// so every pasted training image holds its face (images used as they are keep
// both copies); the scanner can represent every face (dlib's
// remove_unobtainable_rectangles removes none).
TEST(PhotoVariants, MirroredTrainingImagesHoldOnlySelectedFacesTheScannerCanFind)
{
    temp_dir dir;
    dlib::image_dataset_metadata::dataset data;
    dlib::image_dataset_metadata::load_image_dataset_metadata(data, samples + "/training.xml");
    data.images.resize(2);
    const char* labels[] = {"profile_left", "profile_right"};
    for (std::size_t i = 0; i < 2; ++i) {
        data.images[i].filename = velmar::image_path(samples + "/training.xml", data.images[i].filename);
        for (auto& b : data.images[i].boxes)
            b.ignore = true;
        data.images[i].boxes[0].ignore = false;
        data.images[i].boxes[0].label = labels[i];
    }
    const std::string file = dir.file("sides.xml");
    dlib::image_dataset_metadata::save_image_dataset_metadata(data, file);

    for (const bool pasted : {false, true}) {
        velmar::preparation prep;
        prep.only_with_faces = true;
        prep.flip = true;
        prep.rule.labels = {"profile_left"};
        prep.upsample = pasted ? 0 : 1;  // the sample faces are smaller than the window
        if (pasted)
            prep.composite_into = samples + "/testing.xml";
        velmar::training_set set;
        velmar::append_dataset(file, velmar::subset_rule{}, prep, set);
        ASSERT_EQ(set.images.size(), pasted ? 2u : 4u);
        std::size_t with_face = 0;
        for (const auto& faces : set.faces) {
            EXPECT_LE(faces.size(), 1u) << pasted;
            with_face += faces.size();
        }
        EXPECT_EQ(with_face, 2u) << pasted;

        dlib::scan_fhog_pyramid<dlib::pyramid_down<6>> scanner;
        scanner.set_detection_window_size(80, 80);
        dlib::structural_object_detection_trainer<decltype(scanner)> trainer(scanner);
        auto faces = set.faces;
        for (const auto& removed : dlib::remove_unobtainable_rectangles(trainer, set.images, faces))
            EXPECT_TRUE(removed.empty()) << pasted;
    }
}

// Unlabelled faces join an image as ignore boxes unless they overlap a box it
// already has.
TEST(UnlabelledFaces, HitsMatchingNoBoxBecomeIgnoreBoxes)
{
    dlib::image_dataset_metadata::image image;
    image.boxes = {box(dlib::rectangle(100, 100, 179, 179))};
    struct hit_case { dlib::rectangle hit; bool added; };
    const hit_case cases[] = {
        {dlib::rectangle(105, 103, 184, 182), false},          // the labelled face, shifted
        {dlib::rectangle(300, 40, 379, 119), true},            // elsewhere
        {dlib::rectangle(150, 150, 229, 229), true},           // overlapping a little
    };
    std::vector<dlib::rectangle> hits;
    std::vector<dlib::rectangle> expected = {image.boxes[0].rect};
    for (const auto& c : cases) {
        hits.push_back(c.hit);
        if (c.added)
            expected.push_back(c.hit);
        const bool over = dlib::box_intersection_over_union(c.hit, image.boxes[0].rect) > 0.3;
        EXPECT_EQ(c.added, !over);
    }
    EXPECT_EQ(velmar::add_unlabelled_faces(image, hits), expected.size() - 1);
    ASSERT_EQ(image.boxes.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(image.boxes[i].rect, expected[i]);
        EXPECT_EQ(image.boxes[i].ignore, i > 0);
    }
    EXPECT_EQ(image.boxes.back().label, velmar::unlabelled_face_label);
    // Every face selection leaves them out.
    std::vector<dlib::rectangle> selected, ignored;
    velmar::select_faces(image.boxes, 0, velmar::face_rule{}, selected, ignored);
    EXPECT_EQ(selected.size(), 1u);
    EXPECT_EQ(ignored.size(), expected.size() - 1);
}

TEST(BoxOffset, ShiftAndWidthInFaceWidthsAndDlibsOverlap)
{
    const dlib::rectangle face(100, 100, 199, 199);
    struct offset_case { dlib::rectangle box; double overlap, right, down, scale; };
    const offset_case cases[] = {
        {face, 1.0, 0.0, 0.0, 1.0},
        // towards the nose of a face turned to the right, and up
        {dlib::rectangle(130, 85, 229, 184), 70.0 * 85 / (130 * 115), 0.3, -0.15, 1.0},
        {dlib::rectangle(50, 50, 249, 249), 100.0 * 100 / (200 * 200), 0.0, 0.0, 2.0},
        {dlib::rectangle(300, 100, 399, 199), 0.0, 2.0, 0.0, 1.0},
    };
    for (const auto& c : cases) {
        const velmar::box_offset got = velmar::offset_against(face, c.box);
        EXPECT_DOUBLE_EQ(got.overlap, c.overlap) << c.box;
        EXPECT_DOUBLE_EQ(got.overlap, dlib::box_intersection_over_union(face, c.box)) << c.box;
        EXPECT_DOUBLE_EQ(got.right, c.right) << c.box;
        EXPECT_DOUBLE_EQ(got.down, c.down) << c.box;
        EXPECT_DOUBLE_EQ(got.scale, c.scale) << c.box;
    }
    const auto q = velmar::quartiles({5, 1, 4, 2, 3});
    EXPECT_EQ(q, (std::array<double, 3>{2, 3, 4}));
    EXPECT_EQ(velmar::quartiles({7}), (std::array<double, 3>{7, 7, 7}));
    EXPECT_THROW(velmar::quartiles({}), std::invalid_argument);
}

int run(const std::string& command)
{
    return std::system(command.c_str());
}

// The numbers of a table row, from its `first` cell on (0 the name).
std::vector<double> row_numbers(const std::string& line, std::size_t first = 3)
{
    std::vector<std::string> cells;
    std::stringstream in(line);
    std::string cell;
    while (std::getline(in, cell, '|'))
        cells.push_back(cell);
    std::vector<double> numbers;
    for (std::size_t i = first + 1; i < cells.size(); ++i)
        numbers.push_back(std::stod(cells[i]));
    return numbers;
}

TEST(ToolsSmoke, TrainsATinyDetectorAndEvaluatesIt)
{
    const fs::path dir = fs::path(VELMAR_BINARY_DIR) / "tests" / "tools" / "smoke";
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path model = dir / "tiny.dat";
    ASSERT_EQ(run(std::string(VELMAR_TRAIN_FACES) + " " + samples + "/training.xml -o " +
                  model.string() + " --upsample 1 --window 64 --eps 0.3 --threads 2 --background " +
                  samples + "/testing.xml --background-max 2 --negatives " + samples +
                  "/testing.xml > " + (dir / "train.log").string()),
              0);
    {
        // The background images join with every face ignored: two of the
        // capped background, all five of the negatives.
        std::ifstream log(dir / "train.log");
        const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
        EXPECT_NE(text.find("testing.xml: 2 of"), std::string::npos) << text;
        EXPECT_NE(text.find("testing.xml: 5 of 5"), std::string::npos) << text;
    }

    face_detector tiny;
    dlib::deserialize(model.string()) >> tiny;
    EXPECT_EQ(tiny.num_detectors(), 1u);
    EXPECT_EQ(tiny.get_scanner().get_detection_window_width(), 64u);

    {
        // Packing two copies with their singular values cut gives dlib's own
        // threshold_filter_singular_values of each; a silent file is one
        // filter of rank 0 that finds nothing where the tiny detector does.
        const fs::path cut = dir / "cut.dat", silent = dir / "silent.dat";
        ASSERT_EQ(run(std::string(VELMAR_COMBINE_MODELS) + " --svd-threshold 0.3 -o " + cut.string() +
                      " " + model.string() + " " + model.string() + " > " + (dir / "cut.log").string()),
                  0);
        face_detector packed;
        dlib::deserialize(cut.string()) >> packed;
        const face_detector oracle = dlib::threshold_filter_singular_values(tiny, 0.3);
        ASSERT_EQ(packed.num_detectors(), 2u);
        for (unsigned long f = 0; f < 2; ++f)
            EXPECT_EQ(packed.get_w(f), oracle.get_w(0));
        EXPECT_LT(oracle.get_scanner().build_fhog_filterbank(oracle.get_w(0)).num_separable_filters(),
                  tiny.get_scanner().build_fhog_filterbank(tiny.get_w(0)).num_separable_filters());

        ASSERT_EQ(run(std::string(VELMAR_COMBINE_MODELS) + " --silent -o " + silent.string() + " " +
                      model.string() + " > " + (dir / "silent.log").string()),
                  0);
        face_detector quiet;
        dlib::deserialize(silent.string()) >> quiet;
        ASSERT_EQ(quiet.num_detectors(), 1u);
        EXPECT_EQ(quiet.get_scanner().build_fhog_filterbank(quiet.get_w(0)).num_separable_filters(), 0u);
        dlib::array<dlib::array2d<unsigned char>> images;
        std::vector<std::vector<dlib::rectangle>> boxes;
        dlib::load_image_dataset(images, boxes, samples + "/training.xml");
        dlib::upsample_image_dataset<dlib::pyramid_down<2>>(images, boxes);
        std::size_t found = 0;
        for (std::size_t i = 0; i < images.size(); ++i) {
            found += tiny(images[i]).size();
            EXPECT_TRUE(quiet(images[i], -10.0).empty());
        }
        EXPECT_GT(found, 0u);

        // --average packs one filter, the mean of every input filter.
        const fs::path mean = dir / "mean.dat";
        ASSERT_EQ(run(std::string(VELMAR_COMBINE_MODELS) + " --average -o " + mean.string() + " " +
                      model.string() + " " + cut.string() + " > " + (dir / "mean.log").string()),
                  0);
        face_detector averaged;
        dlib::deserialize(mean.string()) >> averaged;
        ASSERT_EQ(averaged.num_detectors(), 1u);
        const face_detector::feature_vector_type expected =
            (tiny.get_w(0) + oracle.get_w(0) + oracle.get_w(0)) / 3.0;
        EXPECT_LT(dlib::max(dlib::abs(averaged.get_w(0) - expected)), 1e-12);
        EXPECT_NE(run(std::string(VELMAR_COMBINE_MODELS) + " --average --silent -o " +
                      mean.string() + " " + model.string() + " 2> /dev/null"),
                  0);
    }

    for (const char* name : {"faces_large.dat", "faces_left.dat", "faces_right.dat",
                             "faces_small.dat", "faces_left_small.dat"})
        fs::copy_file(model, dir / name);
    const fs::path report = dir / "report.md";
    ASSERT_EQ(run(std::string(VELMAR_EVALUATE_FACES) + " " + samples +
                  "/training.xml --no-very-small --models " + dir.string() + " --lists " +
                  (dir / "lists.md").string() + " > " + report.string()),
              0);
    EXPECT_TRUE(fs::exists(dir / "lists.md"));

    std::ifstream in(report);
    std::string line;
    int rows = 0;
    double small_recall = -1;
    std::vector<double> small_on;  // the Detector's row, small faces on
    while (std::getline(in, line) && line.rfind("### False hits", 0) != 0) {
        if (line.rfind("| ", 0) != 0 || line.find("| detector") == 0)
            continue;
        const std::vector<double> n = row_numbers(line);
        ASSERT_EQ(n.size(), 6u) << line;
        EXPECT_LE(n[1], n[0]) << line;  // found <= faces
        for (int k = 3; k < 6; ++k) {
            EXPECT_GE(n[k], 0.0) << line;
            EXPECT_LE(n[k], 1.0) << line;
        }
        if (line.find("| faces_small.dat | 1 | all") == 0)
            small_recall = n[4];
        if (line.find("| Detector, small on |") == 0)
            small_on = n;
        ++rows;
    }
    EXPECT_EQ(rows, 11 + 4);
    // The false hits per megapixel: the Detector's are its counted hits that
    // found no face, split among the models (all five files are the tiny
    // detector, and the built-in model).
    ASSERT_EQ(small_on.size(), 6u);
    std::map<std::string, std::vector<double>> false_rows;
    while (std::getline(in, line))
        if (line.rfind("| ", 0) == 0 && line.find("| detector") != 0 && line.find("|---") != 0)
            false_rows[line.substr(2, line.find(" |") - 2)] = row_numbers(line, 1);
    ASSERT_EQ(false_rows.count("Detector"), 1u);
    const auto& all = false_rows["Detector"];
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(all[1], small_on[2] - small_on[1]);
    EXPECT_GT(all[0], 0.0);
    EXPECT_NEAR(all[2], all[1] / all[0], 1e-3);
    double by_model = 0;
    for (const auto& [name, n] : false_rows)
        if (name.rfind("Detector, hits of ", 0) == 0)
            by_model += n[1];
    EXPECT_EQ(by_model, all[1]);
    EXPECT_EQ(false_rows.count("frontal model alone"), 1u);
    // The tiny detector runs at level 1, where it was trained: on its own
    // training photos it finds most faces.
    EXPECT_GT(small_recall, 0.5);
}

}  // namespace
