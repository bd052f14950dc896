// impl_extract_fhog_features against dlib's extract_fhog_features, across team
// sizes, and the static work split.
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
#include "features/fhog_passes.h"
#include "test_images.h"

namespace {

using velmar::fhog_planes;
using velmar_test::load_sample;
using velmar_test::random_image;
using velmar_test::team_size_guard;
using image = dlib::array2d<unsigned char>;

long cell_count(long pixels, int cell_size)
{
    return static_cast<long>(static_cast<double>(pixels) / cell_size + 0.5);
}

// Feature rows and columns of an image: cell_size 1 gives one feature per
// pixel less the outer ring, larger cells one per cell less the outer ring.
long feature_count(long pixels, int cell_size)
{
    if (cell_size == 1)
        return std::max(pixels - 2, 0L);
    return std::max(cell_count(pixels, cell_size) - 2, 0L);
}

bool power_of_two(int n) { return (n & (n - 1)) == 0; }

// The number of leading feature columns computed the same way by dlib 19.24
// and by our routine. Both vote in vector groups from column 1 on (ours four
// pixels wide, dlib's eight) and handle the remaining columns one pixel at a
// time at another precision. Pixel column x votes into cells
// floor((x + 0.5) / cell_size - 0.5) and the one after; the feature of cell j
// uses the histogram of cell j and the energies of cells j - 1 .. j + 1.
// dlib rounds its row weights differently, which is exact only for cell sizes
// that are powers of two.
long exact_feature_cols(long cols, int cell_size)
{
    const long features = feature_count(cols, cell_size);
    if (cell_size == 1)
        return features;
    if (!power_of_two(cell_size))
        return 0;
    const long vote_col_end = std::min(cell_count(cols, cell_size) * cell_size, cols) - 1;
    long ours = 1;
    while (ours < vote_col_end - 3)
        ours += 4;
    long dlibs = 1;
    while (dlibs < vote_col_end - 7)
        dlibs += 8;
    const long first_single = std::min(ours, dlibs);
    if (first_single >= vote_col_end)
        return features;
    const long first_cell = static_cast<long>(std::floor((first_single + 0.5) / cell_size - 0.5));
    return std::clamp(first_cell - 2, 0L, features);
}

// Compares two plane sets entry by entry: bit for bit in the interior rows
// flagged in exact_rows and the interior columns before exact_cols and on the
// border, elsewhere within a relative tolerance of 1e-5 (absolute 1e-6 near 0).
::testing::AssertionResult planes_match(const fhog_planes& ours, const fhog_planes& ref,
                                        int row_padding, int col_padding,
                                        const std::vector<bool>& exact_rows, long exact_cols)
{
    if (ours.size() != ref.size())
        return ::testing::AssertionFailure()
               << ours.size() << " planes instead of " << ref.size();
    const long row_offset = (row_padding - 1) / 2;
    const long col_offset = (col_padding - 1) / 2;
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
                const long fy = r - row_offset;
                const long fx = c - col_offset;
                const bool interior = fy >= 0 && fy < static_cast<long>(exact_rows.size()) &&
                                      fx >= 0 && fx < ours[p].nc() - col_padding + 1;
                const bool exact = !interior || (exact_rows[fy] && fx < exact_cols);
                const bool ok = exact ? std::memcmp(&a, &b, sizeof a) == 0
                                      : std::fabs(a - b) <=
                                            1e-5f * std::max(std::fabs(a), std::fabs(b)) + 1e-6f;
                if (!ok && mismatches++ == 0)
                    first << "plane " << p << " entry (" << r << ", " << c << "): " << a
                          << " vs " << b << (exact ? " (bit-exact region)" : "");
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
    team_size_guard guard(team);
    fhog_planes planes = stale_planes(img.nr() / 2, img.nc() / 2);
    velmar::impl_extract_fhog_features(img, planes, cell_size, row_padding, col_padding);
    return planes;
}

fhog_planes dlibs(const image& img, int cell_size, int row_padding, int col_padding)
{
    fhog_planes planes;
    dlib::extract_fhog_features(img, planes, cell_size, row_padding, col_padding);
    return planes;
}

// Checks a team-of-one extraction against dlib: the layout, and the values
// bit for bit where both routines compute them alike, within tolerance
// elsewhere. A result without planes stands for dlib's 31 empty planes.
void expect_like_dlib(const image& img, int cell_size, int row_padding, int col_padding)
{
    const fhog_planes mine = ours(img, cell_size, row_padding, col_padding, 1);
    const fhog_planes ref = dlibs(img, cell_size, row_padding, col_padding);
    const long rows = feature_count(img.nr(), cell_size);
    const long cols = feature_count(img.nc(), cell_size);
    if (rows == 0 || cols == 0) {
        EXPECT_EQ(mine.size(), 0u);
        ASSERT_EQ(ref.size(), 31u);
        for (unsigned long p = 0; p < ref.size(); ++p)
            EXPECT_EQ(ref[p].size(), 0u);
        return;
    }
    EXPECT_TRUE(has_fhog_layout(mine, rows, cols, row_padding, col_padding));
    EXPECT_TRUE(planes_match(mine, ref, row_padding, col_padding, std::vector<bool>(rows, true),
                             exact_feature_cols(img.nc(), cell_size)));
}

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
    const image img = random_image(c.rows, c.cols, static_cast<unsigned>(c.rows * 1000 + c.cols));
    expect_like_dlib(img, c.cell_size, c.row_padding, c.col_padding);
}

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
        size_case{200, 258, 4, 3, 3, 48, 63},   // no single-pixel column in either routine
        size_case{6, 7, 2, 1, 1, 1, 2},
        size_case{120, 90, 6, 2, 3, 18, 13},    // rounded row weights differ from dlib's
        size_case{50, 43, 1, 1, 1, 48, 41},     // cell size 1: dlib's routine
        size_case{37, 29, 1, 3, 6, 35, 27},
        size_case{2, 40, 1, 1, 1, 0, 38}),
    [](const ::testing::TestParamInfo<size_case>& info) {
        const size_case& c = info.param;
        return std::to_string(c.rows) + "x" + std::to_string(c.cols) + "_cell" +
               std::to_string(c.cell_size) + "_pad" + std::to_string(c.row_padding) + "x" +
               std::to_string(c.col_padding);
    });

TEST(ExtractionLikeDlib, ExactRegionCoversWholeImageWhenNoColumnIsVotedSingly)
{
    // At cell size 4 a width of 8m + 2 leaves vote_col_end = 8m + 1, where
    // both routines' vector groups end exactly.
    EXPECT_EQ(exact_feature_cols(258, 4), feature_count(258, 4));
    EXPECT_EQ(exact_feature_cols(498, 4), feature_count(498, 4));
    EXPECT_LT(exact_feature_cols(640, 8), feature_count(640, 8));
}

class PhotoLikeDlib : public ::testing::TestWithParam<std::string> {};

TEST_P(PhotoLikeDlib, CellSizes8And4)
{
    const image img = load_sample(GetParam());
    ASSERT_GT(img.size(), 0u);
    expect_like_dlib(img, 8, 12, 12);
    expect_like_dlib(img, 4, 1, 1);
    expect_like_dlib(img, 8, 3, 6);

    // Cropped to a width of 8m + 2 at cell size 4 the whole map must be bit-exact.
    const long width = (img.nc() - 2) / 8 * 8 + 2;
    image cropped(img.nr(), width);
    for (long r = 0; r < img.nr(); ++r)
        for (long c = 0; c < width; ++c)
            cropped[r][c] = img[r][c];
    ASSERT_EQ(exact_feature_cols(width, 4), feature_count(width, 4));
    expect_like_dlib(cropped, 4, 2, 2);
}

INSTANTIATE_TEST_SUITE_P(Samples, PhotoLikeDlib,
                         ::testing::ValuesIn(velmar_test::sample_photos()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             std::string name = info.param.substr(0, info.param.find('.'));
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

TEST(ExtractionEdges, UniformImageGivesAllZeroFeatures)
{
    for (unsigned char value : {0, 77, 255}) {
        const image img = velmar_test::uniform_image(64, 72, value);
        const fhog_planes mine = ours(img, 8, 2, 2, 1);
        ASSERT_EQ(mine.size(), 31u);
        for (unsigned long p = 0; p < mine.size(); ++p)
            EXPECT_EQ(dlib::max(dlib::abs(dlib::mat(mine[p]))), 0.0f) << "plane " << p;
        expect_like_dlib(img, 8, 2, 2);
    }
}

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
    for (unsigned long p = 0; p < 18; ++p) {
        const float largest = dlib::max(dlib::mat(mine[p]));
        if (p == c.bin)
            EXPECT_GT(largest, 0.0f);
        else
            EXPECT_EQ(largest, 0.0f) << "plane " << p;
    }
    expect_like_dlib(img, 8, 1, 1);
}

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
    image cut(24, 90);
    for (long r = 0; r < 24; ++r)
        for (long c = 0; c < 90; ++c)
            cut[r][c] = tall[r][c];
    const fhog_planes a = ours(tall, 8, 1, 1, 1);
    const fhog_planes b = ours(cut, 8, 1, 1, 1);
    EXPECT_TRUE(planes_match(a, b, 1, 1, std::vector<bool>(1, true), 1000));
}

// The feature rows of a team's result that no histogram value shared by two
// members influences: pixel row y votes into cell rows
// floor((y + 0.5) / cell_size - 0.5) and the one below, the pixel rows being
// split over the team in blocks of ceil(N / T); a feature row uses the cell
// rows around its own.
std::vector<bool> unshared_feature_rows(long rows, int cell_size, int team)
{
    const long cell_rows = cell_count(rows, cell_size);
    const long vote_row_end = std::min(cell_rows * cell_size, rows) - 1;
    const long n = vote_row_end - 1;
    const long q = (n + team - 1) / team;
    std::vector<int> members(cell_rows + 2, 0), last(cell_rows + 2, -1);
    for (long it = 0; it < n; ++it) {
        const int member = static_cast<int>(it / q);
        const long iy = static_cast<long>(std::floor((it + 1 + 0.5) / cell_size - 0.5));
        for (long c = iy; c <= iy + 1; ++c) {
            if (last[c + 1] != member) {
                last[c + 1] = member;
                ++members[c + 1];
            }
        }
    }
    std::vector<bool> exact(std::max(cell_rows - 2, 0L));
    for (long y = 0; y < static_cast<long>(exact.size()); ++y) {
        const long i = y + 1;
        exact[y] = members[i] < 2 && members[i + 1] < 2 && members[i + 2] < 2;
    }
    return exact;
}

struct team_case {
    const char* name;
    std::function<image()> make;
    int cell_size, row_padding, col_padding;
};

void PrintTo(const team_case& c, std::ostream* os) { *os << c.name; }

class TeamSizes : public ::testing::TestWithParam<team_case> {};

TEST_P(TeamSizes, SameAsTeamOfOne)
{
    const team_case& c = GetParam();
    const image img = c.make();
    const fhog_planes single = ours(img, c.cell_size, c.row_padding, c.col_padding, 1);
    ASSERT_EQ(single.size(), 31u);
    for (int team : {2, 3, 4, 7}) {
        SCOPED_TRACE("team of " + std::to_string(team));
        const fhog_planes mine = ours(img, c.cell_size, c.row_padding, c.col_padding, team);
        const std::vector<bool> exact = unshared_feature_rows(img.nr(), c.cell_size, team);
        EXPECT_TRUE(planes_match(mine, single, c.row_padding, c.col_padding, exact, 1L << 30));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Images, TeamSizes,
    ::testing::Values(
        team_case{"Random480x640", [] { return random_image(480, 640, 1); }, 8, 12, 12},
        team_case{"Photo", [] { return load_sample("bald_guys.jpg"); }, 8, 4, 4},
        team_case{"PhotoCell4", [] { return load_sample("2008_002470.jpg"); }, 4, 1, 1},
        // 38 voting rows: blocks of 6 rows at 7 members, shorter than a cell
        team_case{"BlocksShorterThanACell", [] { return random_image(40, 64, 2); }, 8, 1, 1},
        // 4 voting rows, 5 histogram rows, 3 cell rows, 1 feature row
        team_case{"FewerIterationsThanMembers", [] { return random_image(6, 7, 3); }, 2, 1, 1},
        team_case{"Cell4Odd", [] { return random_image(97, 131, 4); }, 4, 4, 3}),
    [](const ::testing::TestParamInfo<team_case>& info) { return std::string(info.param.name); });

TEST(TeamSizes, EveryTeamStaysCloseToDlib)
{
    // Whatever the team, the result stays within tolerance of dlib's.
    const image img = load_sample("2008_001322.jpg");
    const fhog_planes ref = dlibs(img, 8, 1, 1);
    for (int team : {1, 2, 7}) {
        const fhog_planes mine = ours(img, 8, 1, 1, team);
        EXPECT_TRUE(planes_match(mine, ref, 1, 1, std::vector<bool>(ref[0].nr(), false), 0))
            << "team of " << team;
    }
}

TEST(TeamSizes, SmallerTeamThanPlannedLosesNoVote)
{
    // Inside an enclosing parallel region the passes get a team of one
    // although two members are the default; the planned work of both must
    // still be done, giving the two-member result bit for bit.
    const image img = random_image(120, 160, 6);
    const fhog_planes two = ours(img, 8, 1, 1, 2);
    team_size_guard guard(2);
    const int levels = omp_get_max_active_levels();
    omp_set_max_active_levels(1);
    std::vector<fhog_planes> nested(2);
#pragma omp parallel num_threads(2)
    {
        velmar::impl_extract_fhog_features(img, nested[omp_get_thread_num()], 8, 1, 1);
    }
    omp_set_max_active_levels(levels);
    for (const auto& planes : nested)
        EXPECT_TRUE(planes_match(planes, two, 1, 1, std::vector<bool>(two[0].nr(), true), 1L << 30));
}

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
        if (e.first == e.second) {
            EXPECT_TRUE(r.empty()) << "member " << t;
        } else {
            EXPECT_EQ(r.begin, e.first) << "member " << t;
            EXPECT_EQ(r.end, e.second) << "member " << t;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WorkSplit,
    ::testing::Values(split_case{5, 4, {{0, 2}, {2, 4}, {4, 5}, {5, 5}}},
                      split_case{10, 3, {{0, 4}, {4, 8}, {8, 10}}},
                      split_case{8, 2, {{0, 4}, {4, 8}}},
                      split_case{7, 1, {{0, 7}}},
                      split_case{3, 7, {{0, 1}, {1, 2}, {2, 3}, {3, 3}, {3, 3}, {3, 3}, {3, 3}}},
                      split_case{0, 2, {{0, 0}, {0, 0}}}),
    [](const ::testing::TestParamInfo<split_case>& info) {
        return "N" + std::to_string(info.param.iterations) + "T" + std::to_string(info.param.team);
    });

}  // namespace
