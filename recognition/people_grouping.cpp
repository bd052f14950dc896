#include "people_grouping.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>

#include <dlib/clustering/chinese_whispers.h>
#include <dlib/graph_utils/edge_list_graphs.h>

namespace velmar {

double descriptor_distance(const face_descriptor& a, const face_descriptor& b)
{
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const double d = double(a[i]) - double(b[i]);
        sum += d * d;
    }
    return std::sqrt(sum);
}

std::vector<int> group_people(const std::vector<face_descriptor>& faces, double threshold)
{
    std::vector<dlib::sample_pair> edges;
    for (unsigned long i = 0; i < faces.size(); ++i)
        for (unsigned long j = i; j < faces.size(); ++j)
            if (i == j || descriptor_distance(faces[i], faces[j]) < threshold)
                edges.emplace_back(i, j);
    std::vector<unsigned long> labels;
    if (!faces.empty())
        dlib::chinese_whispers(edges, labels);

    // Each label's size and first face, then the persons in order.
    struct group {
        std::size_t size = 0;
        std::size_t first = 0;
    };
    std::map<unsigned long, group> groups;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        group& g = groups[labels[i]];
        if (g.size++ == 0)
            g.first = i;
    }
    std::vector<std::pair<unsigned long, group>> ranked(groups.begin(), groups.end());
    std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
        return a.second.size != b.second.size ? a.second.size > b.second.size
                                              : a.second.first < b.second.first;
    });
    std::map<unsigned long, int> person;
    int next = 1;
    for (const auto& [label, g] : ranked)
        person[label] = g.size >= 2 ? next++ : 0;
    std::vector<int> persons(labels.size());
    for (std::size_t i = 0; i < labels.size(); ++i)
        persons[i] = person[labels[i]];
    return persons;
}

bcubed_score bcubed(const std::vector<int>& groups, const std::vector<int>& truth)
{
    if (groups.size() != truth.size())
        throw std::invalid_argument("bcubed: a grouping and a truth of different lengths");
    const std::size_t n = groups.size();
    bcubed_score score;
    if (n == 0)
        return score;
    // A face without a person (0) is a group of its own.
    const auto same = [](const std::vector<int>& g, std::size_t i, std::size_t j) {
        return i == j || (g[i] != 0 && g[i] == g[j]);
    };
    for (std::size_t i = 0; i < n; ++i) {
        std::size_t in_group = 0, in_person = 0, both = 0;
        for (std::size_t j = 0; j < n; ++j) {
            const bool g = same(groups, i, j), t = same(truth, i, j);
            in_group += g;
            in_person += t;
            both += g && t;
        }
        score.precision += double(both) / double(in_group);
        score.recall += double(both) / double(in_person);
    }
    score.precision /= double(n);
    score.recall /= double(n);
    score.f = 2 * score.precision * score.recall / (score.precision + score.recall);
    return score;
}

}  // namespace velmar
