// The grouping's rules on descriptors made here: persons numbered by group
// size, ties by first appearance, a face alone has no person; and BCubed
// on groupings whose scores are known by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <string>

#include <dlib/clustering/chinese_whispers.h>
#include <dlib/graph_utils/edge_list_graphs.h>
#include <dlib/rand.h>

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

// The persons dlib's own chinese_whispers gives over every pair closer than
// `threshold`, numbered by the same rules.
std::vector<int> dlibs_persons(const std::vector<velmar::face_descriptor>& faces, double threshold)
{
    std::vector<dlib::sample_pair> edges;
    for (unsigned long i = 0; i < faces.size(); ++i)
        for (unsigned long j = i; j < faces.size(); ++j)
            if (i == j || velmar::descriptor_distance(faces[i], faces[j]) < threshold)
                edges.emplace_back(i, j);
    std::vector<unsigned long> labels;
    dlib::chinese_whispers(edges, labels);
    std::map<unsigned long, std::pair<std::size_t, std::size_t>> groups;  // size, first face
    for (std::size_t i = 0; i < labels.size(); ++i) {
        auto& g = groups[labels[i]];
        if (g.first++ == 0)
            g.second = i;
    }
    std::vector<std::pair<unsigned long, std::pair<std::size_t, std::size_t>>> ranked(groups.begin(), groups.end());
    std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
        return a.second.first != b.second.first ? a.second.first > b.second.first : a.second.second < b.second.second;
    });
    std::map<unsigned long, int> person;
    int next = 1;
    for (const auto& [label, g] : ranked)
        person[label] = g.first >= 2 ? next++ : 0;
    std::vector<int> persons;
    for (const unsigned long label : labels)
        persons.push_back(person[label]);
    return persons;
}

TEST(people_grouping, groups_as_dlibs_chinese_whispers_does_from_few_links_to_all_of_them)
{
    // Faces around 40 people's centres, of spreads that link some of each
    // person's faces, all of them, or every face to every other.
    dlib::rand rnd(7);
    for (const std::size_t count : {1u, 2u, 65u, 300u, 900u}) {
        std::vector<velmar::face_descriptor> centres(40);
        for (auto& c : centres)
            for (float& v : c)
                v = static_cast<float>(rnd.get_random_gaussian() * 0.08);
        std::vector<velmar::face_descriptor> faces;
        for (std::size_t i = 0; i < count; ++i) {
            velmar::face_descriptor d = centres[rnd.get_random_32bit_number() % centres.size()];
            for (float& v : d)
                v += static_cast<float>(rnd.get_random_gaussian() * 0.03);
            faces.push_back(d);
        }
        for (const double threshold : {0.3, 0.45, 0.55, 0.7, 1.0, 2.0}) {
            SCOPED_TRACE(std::to_string(count) + " faces at " + std::to_string(threshold));
            EXPECT_EQ(velmar::group_people(faces, threshold), dlibs_persons(faces, threshold));
        }
    }
}

// The links of 5,000 faces that are all one another's neighbours take a bit
// each; dlib's edge lists took about a gigabyte.
TEST(people_grouping, memory_grows_with_the_faces_when_every_face_is_linked_to_every_other)
{
    std::vector<velmar::face_descriptor> faces(5000);
    dlib::rand rnd(3);
    for (auto& d : faces)
        for (float& v : d)
            v = static_cast<float>(rnd.get_random_gaussian() * 0.01);
    const auto resident_kib = [] {
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmHWM:", 0) == 0)
                return std::stol(line.substr(6));
        return 0L;
    };
    const long before = resident_kib();
    const std::vector<int> persons = velmar::group_people(faces, 2.0);
    const long growth = resident_kib() - before;
    EXPECT_EQ(std::count(persons.begin(), persons.end(), 1), 5000);
    EXPECT_LT(growth, 64 * 1024) << growth << " KiB";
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
