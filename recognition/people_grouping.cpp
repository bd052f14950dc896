#include "people_grouping.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <stdexcept>

#include <dlib/rand.h>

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

namespace {

// Which faces lie closer than the threshold to which (each face to itself
// too), held as compactly as the links allow: a list of each face's
// neighbours (4 bytes a link each way) while the links are few, a matrix of
// one bit per pair once the lists would take more. So the memory stays
// within min(12 bytes a link, faces^2 / 8 bytes): 5,000 faces all linked
// take 3 MB.
class face_links {
public:
    face_links(const std::vector<face_descriptor>& faces, double threshold) : n_(faces.size())
    {
        // The links to later faces, row by row, until they outgrow the matrix.
        std::vector<std::uint32_t> later;
        std::vector<std::uint64_t> row_end;
        row_end.reserve(n_);
        const std::uint64_t matrix_bytes = std::uint64_t(n_) * words_per_row() * 8;
        for (std::size_t i = 0; i < n_; ++i) {
            for (std::size_t j = i + 1; j < n_; ++j) {
                if (descriptor_distance(faces[i], faces[j]) >= threshold)
                    continue;
                if (!bits_.empty()) {
                    link_bits(i, j);
                    continue;
                }
                later.push_back(static_cast<std::uint32_t>(j));
                // The lists of both directions will take three times these.
                if (12 * later.size() > matrix_bytes) {
                    row_end.push_back(later.size());
                    to_bits(later, row_end);
                    later.clear();
                    later.shrink_to_fit();
                }
            }
            if (bits_.empty())
                row_end.push_back(later.size());
        }
        if (bits_.empty())
            to_lists(later, row_end);
    }

    std::size_t size() const { return n_; }

    // Calls visit(j) for every face j linked to face i, i itself included.
    template <typename Visit>
    void each_neighbour(std::size_t i, Visit visit) const
    {
        if (bits_.empty()) {
            for (std::uint64_t k = first_[i]; k != first_[i + 1]; ++k)
                visit(targets_[k]);
            return;
        }
        const std::uint64_t* row = bits_.data() + i * words_per_row();
        for (std::size_t w = 0; w < words_per_row(); ++w)
            for (std::uint64_t word = row[w]; word != 0; word &= word - 1)
                visit(w * 64 + static_cast<std::size_t>(__builtin_ctzll(word)));
    }

private:
    std::size_t words_per_row() const { return (n_ + 63) / 64; }

    void link_bits(std::size_t i, std::size_t j)
    {
        bits_[i * words_per_row() + j / 64] |= std::uint64_t{1} << (j % 64);
        bits_[j * words_per_row() + i / 64] |= std::uint64_t{1} << (i % 64);
    }

    // The rows done so far (row_end: where each one's links end in later).
    void to_bits(const std::vector<std::uint32_t>& later, const std::vector<std::uint64_t>& row_end)
    {
        bits_.assign(n_ * words_per_row(), 0);
        for (std::size_t i = 0; i < n_; ++i)
            link_bits(i, i);
        std::uint64_t k = 0;
        for (std::size_t i = 0; i < row_end.size(); ++i)
            for (; k < row_end[i]; ++k)
                link_bits(i, later[k]);
    }

    void to_lists(const std::vector<std::uint32_t>& later, const std::vector<std::uint64_t>& row_end)
    {
        std::vector<std::uint64_t> degree(n_, 1);  // itself
        for (const std::uint32_t j : later)
            ++degree[j];
        for (std::size_t i = 0; i < n_; ++i)
            degree[i] += row_end[i] - (i == 0 ? 0 : row_end[i - 1]);
        first_.assign(n_ + 1, 0);
        for (std::size_t i = 0; i < n_; ++i)
            first_[i + 1] = first_[i] + degree[i];
        targets_.resize(first_[n_]);
        std::vector<std::uint64_t> next(first_.begin(), first_.end() - 1);
        for (std::size_t i = 0; i < n_; ++i)
            targets_[next[i]++] = static_cast<std::uint32_t>(i);
        std::uint64_t k = 0;
        for (std::size_t i = 0; i < n_; ++i)
            for (; k < row_end[i]; ++k) {
                targets_[next[i]++] = later[k];
                targets_[next[later[k]]++] = static_cast<std::uint32_t>(i);
            }
    }

    std::size_t n_;
    std::vector<std::uint64_t> first_;     // lists: where face i's neighbours start
    std::vector<std::uint32_t> targets_;
    std::vector<std::uint64_t> bits_;      // matrix: row i, bit j
};

// ensures: returns each face's label after dlib's chinese_whispers over the
//          links (every link of weight 1, 100 iterations, dlib::rand's
//          default seed), step for step as dlib takes them: the same random
//          face each step, which takes the label most of its neighbours
//          have, the smallest such label on a tie. Labels are face indexes.
std::vector<std::size_t> whisper_labels(const face_links& links)
{
    const std::size_t n = links.size();
    std::vector<std::size_t> labels(n);
    for (std::size_t i = 0; i < n; ++i)
        labels[i] = i;
    std::vector<std::uint32_t> counts(n, 0);
    std::vector<std::size_t> seen;
    dlib::rand rnd;
    const unsigned long iterations = 100;
    for (unsigned long step = 0; step < n * iterations; ++step) {
        const std::size_t idx = static_cast<std::size_t>(rnd.get_random_64bit_number() % n);
        links.each_neighbour(idx, [&](std::size_t j) {
            if (counts[labels[j]]++ == 0)
                seen.push_back(labels[j]);
        });
        std::size_t best = labels[idx];
        std::uint32_t best_count = 0;
        for (const std::size_t label : seen) {
            if (counts[label] > best_count || (counts[label] == best_count && label < best)) {
                best_count = counts[label];
                best = label;
            }
            counts[label] = 0;
        }
        seen.clear();
        labels[idx] = best;
    }
    return labels;
}

}  // namespace

std::vector<int> group_people(const std::vector<face_descriptor>& faces, double threshold)
{
    std::vector<std::size_t> labels;
    if (!faces.empty())
        labels = whisper_labels(face_links(faces, threshold));

    // Each label's size and first face, then the persons in order.
    struct group {
        std::size_t size = 0;
        std::size_t first = 0;
    };
    std::map<std::size_t, group> groups;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        group& g = groups[labels[i]];
        if (g.size++ == 0)
            g.first = i;
    }
    std::vector<std::pair<std::size_t, group>> ranked(groups.begin(), groups.end());
    std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
        return a.second.size != b.second.size ? a.second.size > b.second.size
                                              : a.second.first < b.second.first;
    });
    std::map<std::size_t, int> person;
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
