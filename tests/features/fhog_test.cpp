// impl_extract_fhog_features against dlib's extract_fhog_features, bit for bit
// for every cell size, the same bytes for every team size and every split of
// the feature rows, and the static work split.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <omp.h>

#include <dlib/image_transforms/fhog.h>

#include "features/fhog.h"
#include "features/fhog_rows.h"
#include "features/work_split.h"
#include "test_images.h"

namespace {

using velmar::fhog_planes;
using velmar_test::load_sample;
using velmar_test::random_image;
using velmar_test::team_size_guard;
using image = dlib::array2d<unsigned char>;

// Rounds to the nearest whole cell, halves upwards: 20 pixels at cell size 8 are 2.5 cells and
// count as 3, 19 pixels are 2.375 and count as 2.
long cell_count(long pixels, int cell_size)
{
    return static_cast<long>(static_cast<double>(pixels) / cell_size + 0.5);
}

// Feature rows and columns of an image: cell_size 1 gives one feature per
// pixel less the outer ring, larger cells one per cell less the outer ring.
long feature_count(long pixels, int cell_size)
{
    // Held at 0, as an image of one pixel or one cell would otherwise give a negative count. At
    // cell size 8, 480 rows are 60 cells and so 58 feature rows.
    if (cell_size == 1)
        return std::max(pixels - 2, 0L);
    return std::max(cell_count(pixels, cell_size) - 2, 0L);
}

// Compares two plane sets byte for byte.
::testing::AssertionResult same_planes(const fhog_planes& ours, const fhog_planes& ref)
{
    // The comparison is on bytes, so 0.0 and -0.0 count as different although == calls them equal.
    // Differing plane counts or sizes end it at once; differing values are all counted and the
    // first is described.
    if (ours.size() != ref.size())
        return ::testing::AssertionFailure()
               << ours.size() << " planes instead of " << ref.size();
    long mismatches = 0;
    std::ostringstream first;
    for (unsigned long p = 0; p < ours.size(); ++p) {
        if (ours[p].nr() != ref[p].nr() || ours[p].nc() != ref[p].nc())
            return ::testing::AssertionFailure()
                   << "plane " << p << " is " << ours[p].nr() << "x" << ours[p].nc()
                   << " instead of " << ref[p].nr() << "x" << ref[p].nc();
        for (long r = 0; r < ours[p].nr(); ++r) {
            for (long c = 0; c < ours[p].nc(); ++c) {
                const float a = ours[p][r][c];
                const float b = ref[p][r][c];
                // The counter is raised only when the bytes differ, because && skips its right
                // side otherwise. It yields the old value, so only the first mismatch is written
                // out.
                if (std::memcmp(&a, &b, sizeof a) != 0 && mismatches++ == 0)
                    first << "plane " << p << " entry (" << r << ", " << c << "): " << a
                          << " vs " << b;
            }
        }
    }
    if (mismatches != 0)
        return ::testing::AssertionFailure() << mismatches << " mismatches, first " << first.str();
    return ::testing::AssertionSuccess();
}

// 31 planes of the layout of init_hog with every entry outside the interior 0.
::testing::AssertionResult has_fhog_layout(const fhog_planes& planes, long feature_rows,
                                           long feature_cols, int row_padding, int col_padding)
{
    if (planes.size() != 31)
        return ::testing::AssertionFailure() << planes.size() << " planes";
    // Half of the added padding, rounded down, goes before the interior. With padding 12, 11 rows
    // are added: 5 above and 6 below, so 58 feature rows give a plane of 69 with the interior
    // starting at row 5.
    const long row_offset = (row_padding - 1) / 2;
    const long col_offset = (col_padding - 1) / 2;
    for (unsigned long p = 0; p < planes.size(); ++p) {
        if (planes[p].nr() != feature_rows + row_padding - 1 ||
            planes[p].nc() != feature_cols + col_padding - 1)
            return ::testing::AssertionFailure()
                   << "plane " << p << " is " << planes[p].nr() << "x" << planes[p].nc();
        for (long r = 0; r < planes[p].nr(); ++r)
            for (long c = 0; c < planes[p].nc(); ++c) {
                const bool interior = r >= row_offset && r < row_offset + feature_rows &&
                                      c >= col_offset && c < col_offset + feature_cols;
                // Catches border entries that were never cleared: the planes handed to the
                // extraction are full of 7s.
                if (!interior && planes[p][r][c] != 0)
                    return ::testing::AssertionFailure()
                           << "plane " << p << " border entry (" << r << ", " << c << ") is "
                           << planes[p][r][c];
            }
    }
    return ::testing::AssertionSuccess();
}

// A plane set left over from an earlier use: every entry 7.
fhog_planes stale_planes(long rows, long cols)
{
    // The size is held at 1 or more so that there is always an old value to overwrite, even for
    // tiny requests.
    fhog_planes planes;
    planes.resize(31);
    for (unsigned long p = 0; p < planes.size(); ++p) {
        planes[p].set_size(std::max(rows, 1L), std::max(cols, 1L));
        dlib::assign_all_pixels(planes[p], 7.0f);
    }
    return planes;
}

fhog_planes ours(const image& img, int cell_size, int row_padding, int col_padding, int team)
{
    // The guard lives until the function returns, so the team size holds for the whole extraction.
    team_size_guard guard(team);
    // Starting from used planes of another size shows that the extraction resizes and clears its
    // output itself.
    fhog_planes planes = stale_planes(img.nr() / 2, img.nc() / 2);
    velmar::impl_extract_fhog_features(img, planes, cell_size, row_padding, col_padding);
    return planes;
}

// The reference starts from fresh planes, so nothing left over can reach it.
fhog_planes dlibs(const image& img, int cell_size, int row_padding, int col_padding)
{
    fhog_planes planes;
    dlib::extract_fhog_features(img, planes, cell_size, row_padding, col_padding);
    return planes;
}

// Checks a team-of-one extraction against dlib: the layout, and every value
// bit for bit. A result without planes stands for dlib's 31 empty planes.
void expect_like_dlib(const image& img, int cell_size, int row_padding, int col_padding)
{
    // Callers rely on team size 1 here; larger teams are compared with this result separately, in
    // TeamSizes.
    const fhog_planes mine = ours(img, cell_size, row_padding, col_padding, 1);
    const fhog_planes ref = dlibs(img, cell_size, row_padding, col_padding);
    const long rows = feature_count(img.nr(), cell_size);
    const long cols = feature_count(img.nc(), cell_size);
    // The one place where the two differ by design: with no feature row or column, the plane set
    // ends up without planes, while dlib gives 31 planes of size 0. velmar::fhog_extractor is what
    // turns the former into the latter.
    if (rows == 0 || cols == 0) {
        EXPECT_EQ(mine.size(), 0u);
        ASSERT_EQ(ref.size(), 31u);
        for (unsigned long p = 0; p < ref.size(); ++p)
            EXPECT_EQ(ref[p].size(), 0u);
        return;
    }
    // The layout is checked against sizes computed here, not against dlib's planes, so a failure
    // tells a wrong shape from a wrong value.
    EXPECT_TRUE(has_fhog_layout(mine, rows, cols, row_padding, col_padding));
    EXPECT_TRUE(same_planes(mine, ref));
}

// The feature counts are stored rather than computed, so that feature_count, on which
// expect_like_dlib relies, is itself checked.
struct size_case {
    long rows, cols;
    int cell_size, row_padding, col_padding;
    long feature_rows, feature_cols;  // worked out by hand
};

void PrintTo(const size_case& c, std::ostream* os)
{
    *os << c.rows << "x" << c.cols << " cell " << c.cell_size << " padding " << c.row_padding
        << "x" << c.col_padding;
}

class ExtractionLikeDlib : public ::testing::TestWithParam<size_case> {};

TEST_P(ExtractionLikeDlib, RandomImage)
{
    const size_case& c = GetParam();
    EXPECT_EQ(feature_count(c.rows, c.cell_size), c.feature_rows);
    EXPECT_EQ(feature_count(c.cols, c.cell_size), c.feature_cols);
    // The seed comes from the size alone, so a failing case can be repeated, and cases that differ
    // only in padding use the same pixels.
    const image img = random_image(c.rows, c.cols, static_cast<unsigned>(c.rows * 1000 + c.cols));
    expect_like_dlib(img, c.cell_size, c.row_padding, c.col_padding);
}

// Padding 1x1 adds no border, so those cases compare the bare features. A 0 in either feature
// count leads to the branch without planes: 3 rows at cell size 8 round to 0 cells, and 0 - 2 is
// held at 0.
INSTANTIATE_TEST_SUITE_P(
    Sizes, ExtractionLikeDlib,
    ::testing::Values(
        size_case{19, 100, 8, 1, 1, 0, 11},     // 2 cell rows: no planes
        size_case{20, 100, 8, 1, 1, 1, 11},     // 3 cell rows, one feature row
        size_case{24, 100, 8, 4, 4, 1, 11},     // votes from rows 1..22
        size_case{27, 100, 8, 4, 1, 1, 11},     // rows 24..26 unread
        size_case{16, 16, 8, 1, 1, 0, 0},       // 2 x 2 cells
        size_case{3, 200, 8, 1, 1, 0, 23},      // no cell row at all
        size_case{480, 640, 8, 1, 1, 58, 78},
        size_case{480, 640, 8, 12, 12, 58, 78},
        size_case{97, 131, 4, 4, 4, 22, 31},
        size_case{61, 53, 8, 5, 2, 6, 5},       // asymmetric padding
        size_case{200, 258, 4, 3, 3, 48, 63},   // no column voted singly
        size_case{6, 7, 2, 1, 1, 1, 2},
        size_case{120, 90, 6, 2, 3, 18, 13},
        size_case{103, 122, 6, 1, 1, 15, 18},   // row weights rounded to single first
        size_case{64, 20, 3, 1, 1, 19, 5},      // every column voted singly
        size_case{101, 77, 7, 2, 2, 12, 9},     // half-cells round up: 101 / 7 = 14.4
        size_case{75, 110, 10, 3, 1, 6, 9},     // 110 / 10 = 11 exactly
        size_case{200, 301, 13, 1, 4, 13, 21},
        size_case{50, 43, 1, 1, 1, 48, 41},     // cell size 1: dlib's routine
        size_case{37, 29, 1, 3, 6, 35, 27},
        size_case{2, 40, 1, 1, 1, 0, 38}),
    [](const ::testing::TestParamInfo<size_case>& info) {
        // gtest needs unique names. 480x640 at cell size 8 occurs twice, so the padding has to be
        // part of the name.
        const size_case& c = info.param;
        return std::to_string(c.rows) + "x" + std::to_string(c.cols) + "_cell" +
               std::to_string(c.cell_size) + "_pad" + std::to_string(c.row_padding) + "x" +
               std::to_string(c.col_padding);
    });

TEST(ExtractionLikeDlib, EveryCellSizeAndWidthModEight)
{
    // Where vector groups end and single columns begin depends on the width
    // modulo 8; the rounding of the interpolation weights on the cell size.
    for (int cell_size : {2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 16}) {
        for (long extra = 0; extra < 8; ++extra) {
            // Adding 0 to 7 to a fixed width reaches every remainder modulo 8 whatever the cell
            // size: at cell size 8 the widths run from 99 to 106. Seven cells of height leave at
            // least five feature rows.
            const long rows = 7 * cell_size + extra, cols = 12 * cell_size + 3 + extra;
            SCOPED_TRACE("cell " + std::to_string(cell_size) + ", " + std::to_string(rows) + "x" +
                         std::to_string(cols));
            const image img = random_image(rows, cols, static_cast<unsigned>(cell_size * 8 + extra));
            // The row padding goes through 1, 2 and 3, so odd and even borders both occur.
            expect_like_dlib(img, cell_size, 1 + extra % 3, 2);
        }
    }
}

class PhotoLikeDlib : public ::testing::TestWithParam<std::string> {};

TEST_P(PhotoLikeDlib, CellSizes8_6And4)
{
    const image img = load_sample(GetParam());
    // An empty image would take the branch without planes in expect_like_dlib and pass with no
    // value compared.
    ASSERT_GT(img.size(), 0u);
    expect_like_dlib(img, 8, 12, 12);
    expect_like_dlib(img, 6, 3, 6);
    expect_like_dlib(img, 4, 1, 1);
}

INSTANTIATE_TEST_SUITE_P(Samples, PhotoLikeDlib,
                         ::testing::ValuesIn(velmar_test::sample_photos()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             // Test names may hold only letters, digits and underscores, so the
                             // extension is cut off and hyphens are replaced.
                             std::string name = info.param.substr(0, info.param.find('.'));
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

TEST(ExtractionEdges, UniformImageGivesAllZeroFeatures)
{
    // Without gradients nothing is voted, whatever the brightness. The absolute value makes a
    // negative feature count as well.
    for (unsigned char value : {0, 77, 255}) {
        const image img = velmar_test::uniform_image(64, 72, value);
        const fhog_planes mine = ours(img, 8, 2, 2, 1);
        ASSERT_EQ(mine.size(), 31u);
        for (unsigned long p = 0; p < mine.size(); ++p)
            EXPECT_EQ(dlib::max(dlib::abs(dlib::mat(mine[p]))), 0.0f) << "plane " << p;
        expect_like_dlib(img, 8, 2, 2);
    }
}

// A step between two brightnesses, split along a vertical or horizontal line, with the one
// orientation plane that must receive the votes.
struct step_case {
    const char* name;
    bool vertical;
    unsigned char first, second;
    unsigned long bin;
};

void PrintTo(const step_case& c, std::ostream* os) { *os << c.name; }

class StepEdge : public ::testing::TestWithParam<step_case> {};

TEST_P(StepEdge, VotesIntoOneBin)
{
    const step_case& c = GetParam();
    const image img = velmar_test::step_image(64, 64, c.vertical, c.first, c.second);
    const fhog_planes mine = ours(img, 8, 1, 1, 1);
    ASSERT_EQ(mine.size(), 31u);
    // Only the first 18 planes tell a direction from its opposite. The remaining ones merge
    // opposite directions or sum up gradient energy, so they say nothing about the single bin;
    // expect_like_dlib compares them below.
    for (unsigned long p = 0; p < 18; ++p) {
        const float largest = dlib::max(dlib::mat(mine[p]));
        if (p == c.bin)
            EXPECT_GT(largest, 0.0f);
        else
            EXPECT_EQ(largest, 0.0f) << "plane " << p;
    }
    expect_like_dlib(img, 8, 1, 1);
}

// The 18 bins are 20 degrees apart, so swapping dark and bright turns the gradient by 9 bins: 0
// becomes 9 and 4 becomes 13. A gradient straight down, at 90 degrees, lies midway between bins 4
// and 5, and the lower one is expected.
INSTANTIATE_TEST_SUITE_P(
    Directions, StepEdge,
    ::testing::Values(step_case{"DarkLeftBrightRight", true, 10, 200, 0},
                      step_case{"BrightLeftDarkRight", true, 200, 10, 9},
                      step_case{"BrighterBelow", false, 10, 200, 4},
                      step_case{"BrighterAbove", false, 200, 10, 13}),
    [](const ::testing::TestParamInfo<step_case>& info) { return std::string(info.param.name); });

TEST(ExtractionEdges, RowsBeyondTheLastCellAreNotRead)
{
    // 27 rows at cell size 8 have 3 cell rows like 24 rows: rows 24..26 are never read.
    const image tall = random_image(27, 90, 5);
    // An exact copy of the rows that count. 27 / 8 is 3.375 and rounds to 3 cells, like 24 / 8, so
    // both images give one feature row and their plane sets can be compared directly.
    image cut(24, 90);
    for (long r = 0; r < 24; ++r)
        for (long c = 0; c < 90; ++c)
            cut[r][c] = tall[r][c];
    EXPECT_TRUE(same_planes(ours(tall, 8, 1, 1, 1), ours(cut, 8, 1, 1, 1)));
}

// The image is made by a function, so photos are loaded only when the test body runs.
struct team_case {
    const char* name;
    std::function<image()> make;
    int cell_size, row_padding, col_padding;
};

void PrintTo(const team_case& c, std::ostream* os) { *os << c.name; }

class TeamSizes : public ::testing::TestWithParam<team_case> {};

TEST_P(TeamSizes, SameBytesAsTeamOfOneAndDlib)
{
    const team_case& c = GetParam();
    const image img = c.make();
    // The result for one member is tied to dlib first and then serves as the reference for larger
    // teams. A failure thus shows whether the arithmetic or the sharing of the work is at fault.
    const fhog_planes single = ours(img, c.cell_size, c.row_padding, c.col_padding, 1);
    ASSERT_EQ(single.size(), 31u);
    EXPECT_TRUE(same_planes(single, dlibs(img, c.cell_size, c.row_padding, c.col_padding)));
    for (int team : {2, 3, 7}) {
        SCOPED_TRACE("team of " + std::to_string(team));
        EXPECT_TRUE(same_planes(ours(img, c.cell_size, c.row_padding, c.col_padding, team), single));
    }
}

// 1000 rows at cell size 8 give 123 feature rows. Split by static_work_split over 7 members that
// is 18 rows each for six of them and 15 for the last.
INSTANTIATE_TEST_SUITE_P(
    Images, TeamSizes,
    ::testing::Values(
        // tall enough for seven members of their own
        team_case{"Random1000x300", [] { return random_image(1000, 300, 1); }, 8, 12, 12},
        team_case{"PhotoCell4", [] { return load_sample("2008_002470.jpg"); }, 4, 1, 1},
        team_case{"RandomCell6", [] { return random_image(1203, 211, 7); }, 6, 3, 2},
        team_case{"RandomCell3", [] { return random_image(500, 97, 4); }, 3, 4, 3}),
    [](const ::testing::TestParamInfo<team_case>& info) { return std::string(info.param.name); });

// The feature rows of `img` computed block by block, each block with fresh
// scratch, as separate members would.
fhog_planes by_blocks(const image& img, int cell_size, const std::vector<long>& block_ends)
{
    // The layout and the column weights depend only on the image size and cell size, so they are
    // made once and shared by all blocks. The scratch is per block.
    const velmar::fhog_layout layout = velmar::make_fhog_layout(img.nr(), img.nc(), cell_size);
    const velmar::column_weights cols = velmar::make_column_weights(layout);
    fhog_planes planes = stale_planes(3, 3);
    // Must come before the first block: it gives the planes their final size and clears the
    // border, whereas the blocks fill in feature rows only.
    velmar::init_hog(planes, static_cast<int>(layout.feature_rows),
                     static_cast<int>(layout.feature_cols), 4, 3);
    long begin = 0;
    // Each entry is an exclusive end and the next block's start, so the ends must rise and the
    // last must be the number of feature rows; otherwise rows stay uncomputed.
    for (long end : block_ends) {
        velmar::member_scratch scratch = velmar::make_member_scratch(layout);
        // The two 1s are the row and column offsets of the interior for padding 4 and 3: (4 - 1) /
        // 2 and (3 - 1) / 2, both rounded down.
        velmar::extract_feature_rows(img, layout, cols, scratch, planes, 1, 1, {begin, end});
        begin = end;
    }
    return planes;
}

TEST(FeatureRowBlocks, AnySplitGivesTheSameBytes)
{
    // Blocks of one row, blocks shorter than a cell's reach, uneven blocks.
    struct split { int cell_size; long rows, cols; std::vector<long> ends; };
    // The ends close at the feature row count of each image: 100 rows at cell size 8 are 12.5
    // cells, rounded to 13, less 2 is 11. The last case is a single block, the plain undivided
    // run.
    for (const split& s : {split{8, 100, 77, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
                           split{2, 30, 41, {1, 3, 4, 9, 10, 11, 13}},
                           split{6, 131, 64, {5, 6, 20}},
                           split{5, 90, 50, {16}}}) {
        SCOPED_TRACE("cell " + std::to_string(s.cell_size));
        const image img = random_image(s.rows, s.cols, static_cast<unsigned>(s.rows));
        // Stops on a table row whose blocks do not cover the image, before it shows up as a
        // puzzling mismatch of values.
        ASSERT_EQ(velmar::make_fhog_layout(s.rows, s.cols, s.cell_size).feature_rows, s.ends.back());
        EXPECT_TRUE(same_planes(by_blocks(img, s.cell_size, s.ends), dlibs(img, s.cell_size, 4, 3)));
    }
}

TEST(TeamSizes, SmallerTeamThanAskedLosesNoRow)
{
    // Inside an enclosing parallel region the extraction gets a team of one
    // although two members are the default; the one member must do the work
    // of both.
    const image img = random_image(600, 160, 6);
    // Computed outside any parallel region, where two members can really be had.
    const fhog_planes two = ours(img, 8, 1, 1, 2);
    team_size_guard guard(2);
    const int levels = omp_get_max_active_levels();
    // With one active level allowed, the region below uses it up, and any region opened inside it
    // runs with a single thread.
    omp_set_max_active_levels(1);
    // Both elements exist before the threads start, so each thread writes only its own and the
    // vector is never resized while shared.
    std::vector<fhog_planes> nested(2);
#pragma omp parallel num_threads(2)
    {
        velmar::impl_extract_fhog_features(img, nested[omp_get_thread_num()], 8, 1, 1);
    }
    // The limit is a runtime setting that outlives this test, so the old value is put back for the
    // tests after it.
    omp_set_max_active_levels(levels);
    for (const auto& planes : nested)
        EXPECT_TRUE(same_planes(planes, two));
}

// `expected` needs one entry per member, because the test indexes it by member number.
struct split_case {
    long iterations, team;
    std::vector<std::pair<long, long>> expected;  // [begin, end) per member
};

void PrintTo(const split_case& c, std::ostream* os)
{
    *os << c.iterations << " over " << c.team;
}

class WorkSplit : public ::testing::TestWithParam<split_case> {};

TEST_P(WorkSplit, ContiguousBlocksOfCeilNOverT)
{
    const split_case& c = GetParam();
    for (long t = 0; t < c.team; ++t) {
        const velmar::iteration_range r = velmar::static_work_split(c.iterations, c.team, t);
        const auto& e = c.expected[t];
        // A member without work only has to report an empty range; where that range begins is left
        // open.
        if (e.first == e.second) {
            EXPECT_TRUE(r.empty()) << "member " << t;
        } else {
            EXPECT_EQ(r.begin, e.first) << "member " << t;
            EXPECT_EQ(r.end, e.second) << "member " << t;
        }
    }
}

// The block length is the iterations divided by the team, rounded up, so the last members may get
// less or nothing. 5 over 4 gives blocks of 2: the third member has one iteration left and the
// fourth none. 0 iterations must leave every member empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, WorkSplit,
    ::testing::Values(split_case{5, 4, {{0, 2}, {2, 4}, {4, 5}, {5, 5}}},
                      split_case{10, 3, {{0, 4}, {4, 8}, {8, 10}}},
                      split_case{8, 2, {{0, 4}, {4, 8}}},
                      split_case{7, 1, {{0, 7}}},
                      split_case{3, 7, {{0, 1}, {1, 2}, {2, 3}, {3, 3}, {3, 3}, {3, 3}, {3, 3}}},
                      split_case{0, 2, {{0, 0}, {0, 0}}}),
    [](const ::testing::TestParamInfo<split_case>& info) {
        // The pair of iterations and team size is different in every case, which makes the name
        // unique: N5T4, N10T3.
        return "N" + std::to_string(info.param.iterations) + "T" + std::to_string(info.param.team);
    });

}  // namespace
