// Tables of cases for the two duplicate filters: within one level and between
// levels. Every row states its input and the whole expected output list; the
// expected lists are worked out by hand from the filters' rules.

#include <cstdint>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "detection/between_levels_filter.h"
#include "detection/level_filter.h"

namespace {

using Hits = std::vector<dlib::rect_detection>;

// weight_index 0 is the built-in frontal model; any other index is not.
constexpr unsigned long frontal = 0;

dlib::rect_detection hit(long left, long top, long right, long bottom, double confidence,
                         unsigned long weight_index)
{
    dlib::rect_detection d;
    d.rect = dlib::rectangle(left, top, right, bottom);
    d.detection_confidence = confidence;
    d.weight_index = weight_index;
    return d;
}

std::string describe(const Hits& hits)
{
    std::ostringstream out;
    out << "[";
    for (const auto& h : hits)
        out << " (" << h.rect.left() << "," << h.rect.top() << "," << h.rect.right() << ","
            << h.rect.bottom() << ") c=" << h.detection_confidence << " w=" << h.weight_index
            << ";";
    out << " ]";
    return out.str();
}

::testing::AssertionResult same_hits(const Hits& got, const Hits& want)
{
    bool same = got.size() == want.size();
    for (std::size_t i = 0; same && i < got.size(); ++i)
        same = got[i].rect == want[i].rect && got[i].weight_index == want[i].weight_index &&
               got[i].detection_confidence == want[i].detection_confidence;
    if (same)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "got " << describe(got) << "\nwant " << describe(want);
}

// What the destination list holds before a within-level call; it must come
// back in the source list.
const Hits former_destination = {hit(100, 100, 120, 120, 0.25, 7), hit(-5, -5, -1, -1, 1.5, 3)};

// ---------------------------------------------------------------------------
// Within-level filter

struct LevelCase
{
    std::string name;
    Hits input;
    Hits expected;
};

void PrintTo(const LevelCase& c, std::ostream* os) { *os << c.name; }

const std::vector<LevelCase> level_cases = {
    {"EmptyInput", {}, {}},
    {"SingleHitUnchanged", {hit(3, 4, 20, 30, 0.7, 2)}, {hit(3, 4, 20, 30, 0.7, 2)}},
    {"TieKeepsEarlier",
     {hit(0, 0, 9, 9, 0.5, 1), hit(0, 0, 9, 9, 0.5, 2)},
     {hit(0, 0, 9, 9, 0.5, 1)}},
    {"LaterMoreConfidentWins",
     {hit(0, 0, 9, 9, 0.5, 1), hit(0, 0, 9, 9, 0.6, 2)},
     {hit(0, 0, 9, 9, 0.6, 2)}},
    {"LaterFrontalWinsAtLowConfidence",
     {hit(0, 0, 9, 9, 0.9, 1), hit(0, 0, 9, 9, 0.1, frontal)},
     {hit(0, 0, 9, 9, 0.1, frontal)}},
    {"EarlierFrontalGetsNoPreference",
     {hit(0, 0, 9, 9, 0.3, frontal), hit(0, 0, 9, 9, 0.9, 1)},
     {hit(0, 0, 9, 9, 0.9, 1)}},
    {"EarlierFrontalWinsOnConfidence",
     {hit(0, 0, 9, 9, 0.9, frontal), hit(0, 0, 9, 9, 0.3, 1)},
     {hit(0, 0, 9, 9, 0.9, frontal)}},
    {"OfTwoFrontalsLaterWins",
     {hit(0, 0, 9, 9, 0.9, frontal), hit(0, 0, 9, 9, 0.3, frontal)},
     {hit(0, 0, 9, 9, 0.3, frontal)}},
    {"NestedOuterMoreConfident",
     {hit(0, 0, 29, 29, 0.9, 1), hit(5, 5, 14, 14, 0.3, 1)},
     {hit(0, 0, 29, 29, 0.9, 1)}},
    {"NestedInnerMoreConfident",
     {hit(0, 0, 29, 29, 0.3, 1), hit(5, 5, 14, 14, 0.9, 1)},
     {hit(5, 5, 14, 14, 0.9, 1)}},
    // Neighbouring faces: boxes sharing a column along their whole height are
    // two faces.
    {"SharedColumnBothKept",
     {hit(0, 0, 9, 9, 0.8, 1), hit(9, 0, 18, 9, 0.4, 2)},
     {hit(0, 0, 9, 9, 0.8, 1), hit(9, 0, 18, 9, 0.4, 2)}},
    {"AdjacentWithoutSharedPixelBothKept",
     {hit(0, 0, 9, 9, 0.8, 1), hit(10, 0, 19, 9, 0.4, 2)},
     {hit(0, 0, 9, 9, 0.8, 1), hit(10, 0, 19, 9, 0.4, 2)}},
    {"SharedCornerBothKept",
     {hit(0, 0, 9, 9, 0.8, 1), hit(9, 9, 18, 18, 0.4, 2)},
     {hit(0, 0, 9, 9, 0.8, 1), hit(9, 9, 18, 18, 0.4, 2)}},
    {"Intersection7x7IsDuplicate",
     {hit(0, 0, 9, 9, 0.8, 1), hit(3, 3, 12, 12, 0.4, 2)},
     {hit(0, 0, 9, 9, 0.8, 1)}},
    {"Intersection6x6BothKept",
     {hit(0, 0, 9, 9, 0.8, 1), hit(4, 4, 13, 13, 0.4, 2)},
     {hit(0, 0, 9, 9, 0.8, 1), hit(4, 4, 13, 13, 0.4, 2)}},
    // Each axis has its own threshold from its own smaller extent, and both
    // must be passed: 7 of a width of 10 is not enough while 10 of a height
    // of 30 is not, and the other way round; 22 of 30 and 25 of 30 are.
    {"WidthAloneIsNotEnough",
     {hit(0, 0, 9, 29, 0.8, 1), hit(3, 20, 12, 49, 0.4, 2)},
     {hit(0, 0, 9, 29, 0.8, 1), hit(3, 20, 12, 49, 0.4, 2)}},
    {"HeightAloneIsNotEnough",
     {hit(0, 0, 29, 9, 0.8, 1), hit(20, 3, 49, 12, 0.4, 2)},
     {hit(0, 0, 29, 9, 0.8, 1), hit(20, 3, 49, 12, 0.4, 2)}},
    {"WidthAndHeightTogetherDecide",
     {hit(0, 0, 29, 29, 0.8, 1), hit(8, 5, 37, 34, 0.4, 2)},
     {hit(0, 0, 29, 29, 0.8, 1)}},
    {"ThresholdsPerAxisFromSmallerExtent",
     {hit(0, 0, 9, 29, 0.8, 1), hit(3, 9, 12, 38, 0.4, 2)},
     {hit(0, 0, 9, 29, 0.8, 1)}},
    // The thresholds come from the smaller box whichever comes first: a 7x7
    // intersection is above 6 (from 10) though not above 20 (from 30).
    {"SmallerBoxSetsThresholdLargerFirst",
     {hit(0, 0, 29, 29, 0.8, 1), hit(23, 23, 32, 32, 0.4, 2)},
     {hit(0, 0, 29, 29, 0.8, 1)}},
    {"SmallerBoxSetsThresholdLargerLater",
     {hit(0, 0, 9, 9, 0.8, 1), hit(3, 3, 32, 32, 0.4, 2)},
     {hit(0, 0, 9, 9, 0.8, 1)}},
    {"ThreeMutualOverlapsLeaveStrongest",
     {hit(0, 0, 9, 9, 0.5, 1), hit(1, 1, 10, 10, 0.9, 1), hit(2, 2, 11, 11, 0.7, 1)},
     {hit(1, 1, 10, 10, 0.9, 1)}},
    {"ChainLeavesMiddle",
     {hit(0, 0, 9, 9, 0.5, 1), hit(3, 0, 12, 9, 0.9, 1), hit(6, 0, 15, 9, 0.7, 1)},
     {hit(3, 0, 12, 9, 0.9, 1)}},
    // The third hit is dropped by the first, yet as the later member it still
    // beats the second, which is then lost; the next pass drops the third.
    {"DroppedHitStillComparedAsLater",
     {hit(0, 0, 9, 9, 0.9, 1), hit(6, 0, 15, 9, 0.5, 1), hit(3, 0, 12, 9, 0.7, 1)},
     {hit(0, 0, 9, 9, 0.9, 1)}},
    {"FourHitsKeepOrder",
     {hit(0, 0, 9, 9, 0.5, 1), hit(1, 1, 10, 10, 0.9, 1), hit(30, 30, 39, 39, 0.2, 1),
      hit(0, 1, 9, 10, 0.2, 1)},
     {hit(1, 1, 10, 10, 0.9, 1), hit(30, 30, 39, 39, 0.2, 1)}},
};

class LevelFilterTable : public ::testing::TestWithParam<LevelCase>
{
};

TEST_P(LevelFilterTable, KeepsExpectedHitsAndExchangesLists)
{
    const LevelCase& c = GetParam();
    Hits in = c.input;
    Hits out = former_destination;

    velmar::filter_level_for_dubs(in, out);

    EXPECT_TRUE(same_hits(out, c.expected));
    EXPECT_TRUE(same_hits(in, former_destination));
}

INSTANTIATE_TEST_SUITE_P(Cases, LevelFilterTable, ::testing::ValuesIn(level_cases),
                         [](const auto& info) { return info.param.name; });

// One pass at a time: each row lists the output of every pass, the last one
// being the pass that removes nothing.
struct PassCase
{
    std::string name;
    Hits input;
    std::vector<Hits> passes;
};

void PrintTo(const PassCase& c, std::ostream* os) { *os << c.name; }

const std::vector<PassCase> pass_cases = {
    {"ThreeMutualOverlaps",
     {hit(0, 0, 9, 9, 0.5, 1), hit(1, 1, 10, 10, 0.9, 1), hit(2, 2, 11, 11, 0.7, 1)},
     {{hit(1, 1, 10, 10, 0.9, 1), hit(2, 2, 11, 11, 0.7, 1)},
      {hit(1, 1, 10, 10, 0.9, 1)},
      {hit(1, 1, 10, 10, 0.9, 1)}}},
    // The 0.5 box beats the last one and loses to the 0.9 box, so it survives
    // the first pass beside its winner.
    {"FourHits",
     {hit(0, 0, 9, 9, 0.5, 1), hit(1, 1, 10, 10, 0.9, 1), hit(30, 30, 39, 39, 0.2, 1),
      hit(0, 1, 9, 10, 0.2, 1)},
     {{hit(0, 0, 9, 9, 0.5, 1), hit(1, 1, 10, 10, 0.9, 1), hit(30, 30, 39, 39, 0.2, 1)},
      {hit(1, 1, 10, 10, 0.9, 1), hit(30, 30, 39, 39, 0.2, 1)},
      {hit(1, 1, 10, 10, 0.9, 1), hit(30, 30, 39, 39, 0.2, 1)}}},
    {"DroppedHitStillComparedAsLater",
     {hit(0, 0, 9, 9, 0.9, 1), hit(6, 0, 15, 9, 0.5, 1), hit(3, 0, 12, 9, 0.7, 1)},
     {{hit(0, 0, 9, 9, 0.9, 1), hit(3, 0, 12, 9, 0.7, 1)},
      {hit(0, 0, 9, 9, 0.9, 1)},
      {hit(0, 0, 9, 9, 0.9, 1)}}},
};

class LevelPassTable : public ::testing::TestWithParam<PassCase>
{
};

TEST_P(LevelPassTable, EachPassKeepsExpectedHits)
{
    const PassCase& c = GetParam();
    Hits current = c.input;
    for (std::size_t p = 0; p < c.passes.size(); ++p)
    {
        Hits survivors = {hit(1, 1, 2, 2, 0.1, 9)};  // replaced, not appended to
        velmar::filter_level_pass(current, survivors);
        EXPECT_TRUE(same_hits(survivors, c.passes[p])) << "pass " << p + 1;
        current = survivors;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, LevelPassTable, ::testing::ValuesIn(pass_cases),
                         [](const auto& info) { return info.param.name; });

// Results travel between the lists by exchange: the final list is the buffer
// of whichever list the last pass filled, and the source list gets the
// destination's own buffer back.
TEST(LevelFilter, MovesBuffersInsteadOfCopying)
{
    // Two passes: the survivors end up in the input's own buffer.
    Hits in = {hit(0, 0, 9, 9, 0.5, 1), hit(0, 0, 9, 9, 0.4, 2)};
    Hits out = former_destination;
    const auto* in_buffer = in.data();
    const auto* out_buffer = out.data();
    velmar::filter_level_for_dubs(in, out);
    EXPECT_EQ(out.data(), in_buffer);
    EXPECT_EQ(in.data(), out_buffer);

    // Three passes: they end up in the scratch list's buffer.
    Hits in3 = {hit(0, 0, 9, 9, 0.5, 1), hit(1, 1, 10, 10, 0.9, 1), hit(2, 2, 11, 11, 0.7, 1)};
    Hits out3;
    const auto* in3_buffer = in3.data();
    velmar::filter_level_for_dubs(in3, out3);
    ASSERT_EQ(out3.size(), 1u);
    EXPECT_NE(out3.data(), in3_buffer);
    EXPECT_GE(out3.capacity(), 3u);
}

// ---------------------------------------------------------------------------
// Between-level filter

struct MergeCase
{
    std::string name;
    Hits coarse;
    Hits fine;
    Hits expected;
};

void PrintTo(const MergeCase& c, std::ostream* os) { *os << c.name; }

const std::vector<MergeCase> merge_cases = {
    {"EmptyFineLeavesCoarse",
     {hit(0, 0, 9, 9, 0.8, 1), hit(20, 20, 29, 29, 0.4, frontal)},
     {},
     {hit(0, 0, 9, 9, 0.8, 1), hit(20, 20, 29, 29, 0.4, frontal)}},
    {"EmptyCoarseTakesAllFineInOrder",
     {},
     {hit(0, 0, 9, 9, 0.3, 1), hit(0, 0, 9, 9, 0.7, 2), hit(1, 0, 10, 9, 0.5, frontal)},
     {hit(0, 0, 9, 9, 0.3, 1), hit(0, 0, 9, 9, 0.7, 2), hit(1, 0, 10, 9, 0.5, frontal)}},
    {"Overlap80Of100Discarded",
     {hit(2, 0, 11, 9, 0.2, 2)},
     {hit(0, 0, 9, 9, 0.9, 1)},
     {hit(2, 0, 11, 9, 0.2, 2)}},
    {"Overlap70Of100Joins",
     {hit(3, 0, 12, 9, 0.2, 2)},
     {hit(0, 0, 9, 9, 0.9, 1)},
     {hit(3, 0, 12, 9, 0.2, 2), hit(0, 0, 9, 9, 0.9, 1)}},
    {"Overlap12Of16Joins",
     {hit(1, 0, 4, 3, 0.2, 2)},
     {hit(0, 0, 3, 3, 0.9, 1)},
     {hit(1, 0, 4, 3, 0.2, 2), hit(0, 0, 3, 3, 0.9, 1)}},
    {"SmallCoarseInsideFineDiscards",
     {hit(2, 2, 5, 5, 0.2, 1)},
     {hit(0, 0, 9, 9, 0.9, 2)},
     {hit(2, 2, 5, 5, 0.2, 1)}},
    {"FineAreaIsReference",
     {hit(2, 0, 41, 39, 0.2, 2)},
     {hit(0, 0, 9, 9, 0.9, 1)},
     {hit(2, 0, 41, 39, 0.2, 2)}},
    {"CoarseAreaIsNotReference",
     {hit(0, 0, 9, 9, 0.2, 2)},
     {hit(2, 0, 41, 39, 0.9, 1)},
     {hit(0, 0, 9, 9, 0.2, 2), hit(2, 0, 41, 39, 0.9, 1)}},
    // Fine area 4103 x 4105 = 16842815 becomes 16842816 in single precision,
    // times 0.75 is 12632112; the intersection 3078 x 4104 = 12632112 is not
    // above that, although it is above the exact 12632111.25.
    {"SinglePrecisionComparison",
     {hit(1025, 1, 5000, 4104, 0.2, 2)},
     {hit(0, 0, 4102, 4104, 0.9, 1)},
     {hit(1025, 1, 5000, 4104, 0.2, 2), hit(0, 0, 4102, 4104, 0.9, 1)}},
    {"FrontalDisplacesAndGoesToEnd",
     {hit(0, 0, 9, 9, 0.8, 1), hit(50, 50, 59, 59, 0.6, 2)},
     {hit(0, 0, 9, 9, 0.1, frontal)},
     {hit(50, 50, 59, 59, 0.6, 2), hit(0, 0, 9, 9, 0.1, frontal)}},
    {"FrontalFineLosesToFrontalCoarse",
     {hit(0, 0, 9, 9, 0.1, frontal)},
     {hit(0, 0, 9, 9, 0.9, frontal)},
     {hit(0, 0, 9, 9, 0.1, frontal)}},
    {"NonFrontalFineLosesToFrontalCoarse",
     {hit(0, 0, 9, 9, 0.1, frontal)},
     {hit(0, 0, 9, 9, 0.9, 1)},
     {hit(0, 0, 9, 9, 0.1, frontal)}},
    {"FirstDuplicateFrontalDiscards",
     {hit(0, 0, 9, 9, 0.4, frontal), hit(0, 0, 9, 9, 0.6, 1)},
     {hit(0, 0, 9, 9, 0.9, frontal)},
     {hit(0, 0, 9, 9, 0.4, frontal), hit(0, 0, 9, 9, 0.6, 1)}},
    {"FirstDuplicateNonFrontalDisplaced",
     {hit(0, 0, 9, 9, 0.6, 1), hit(0, 0, 9, 9, 0.4, frontal)},
     {hit(0, 0, 9, 9, 0.9, frontal)},
     {hit(0, 0, 9, 9, 0.4, frontal), hit(0, 0, 9, 9, 0.9, frontal)}},
    {"LaterFineJoinsAfterDisplacement",
     {hit(0, 0, 9, 9, 0.6, 1)},
     {hit(0, 0, 9, 9, 0.9, frontal), hit(0, 0, 9, 9, 0.3, 2)},
     {hit(0, 0, 9, 9, 0.9, frontal), hit(0, 0, 9, 9, 0.3, 2)}},
};

class MergeTable : public ::testing::TestWithParam<MergeCase>
{
};

TEST_P(MergeTable, FoldsFineIntoCoarse)
{
    const MergeCase& c = GetParam();
    Hits coarse = c.coarse;
    Hits fine = c.fine;

    velmar::filter_between_levels_for_dubs(coarse, fine, 0.75f);

    EXPECT_TRUE(same_hits(coarse, c.expected));
    EXPECT_TRUE(fine.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, MergeTable, ::testing::ValuesIn(merge_cases),
                         [](const auto& info) { return info.param.name; });

}  // namespace
