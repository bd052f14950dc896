// The grouping's rules on descriptors made here: persons numbered by group
// size, ties by first appearance, a face alone has no person; and BCubed
// on groupings whose scores are known by hand.
#include <gtest/gtest.h>

#include "recognition/people_grouping.h"

namespace {

// A descriptor at `centre` along axis 0, moved by `offset` along axis 1.
velmar::face_descriptor at(float centre, float offset = 0)
{
    velmar::face_descriptor d{};
    d[0] = centre;
    d[1] = offset;
    return d;
}

TEST(people_grouping, numbers_groups_by_size_then_first_appearance)
{
    // Groups around 0 (two faces), 10 (three), 20 (two) and 30 (one), interleaved.
    const std::vector<velmar::face_descriptor> faces = {
        at(20), at(0), at(10), at(30), at(0, 0.1f), at(10, 0.1f), at(20, 0.1f), at(10, 0.2f)};
    const std::vector<int> persons = velmar::group_people(faces, 0.5);
    // 10 is the largest; 20 and 0 tie at two faces, and 20's first face comes first.
    EXPECT_EQ(persons, (std::vector<int>{2, 3, 1, 0, 3, 1, 2, 1}));
}

TEST(people_grouping, threshold_is_a_strict_bound_and_no_faces_give_no_persons)
{
    EXPECT_TRUE(velmar::group_people({}, 0.5).empty());
    EXPECT_EQ(velmar::group_people({at(0), at(0.5f)}, 0.5), (std::vector<int>{0, 0}));
    EXPECT_EQ(velmar::group_people({at(0), at(0.49f)}, 0.5), (std::vector<int>{1, 1}));
    EXPECT_EQ(velmar::group_people({at(0)}, 0.5), (std::vector<int>{0}));
}

TEST(people_grouping, bcubed_scores)
{
    struct case_ {
        std::vector<int> groups, truth;
        double precision, recall;
    };
    const case_ cases[] = {
        {{1, 1, 2, 2}, {7, 7, 8, 8}, 1.0, 1.0},
        // One group of four from two people: each face's group is half its person.
        {{1, 1, 1, 1}, {7, 7, 8, 8}, 0.5, 1.0},
        // Every face alone: each face's person is twice its group.
        {{0, 0, 0, 0}, {7, 7, 8, 8}, 1.0, 0.5},
        // Three of a person together, its fourth alone.
        {{1, 1, 1, 0}, {7, 7, 7, 7}, 1.0, (3 * 0.75 + 0.25) / 4},
    };
    for (const auto& c : cases) {
        const velmar::bcubed_score s = velmar::bcubed(c.groups, c.truth);
        EXPECT_NEAR(s.precision, c.precision, 1e-12);
        EXPECT_NEAR(s.recall, c.recall, 1e-12);
        EXPECT_NEAR(s.f, 2 * c.precision * c.recall / (c.precision + c.recall), 1e-12);
    }
}

}  // namespace
