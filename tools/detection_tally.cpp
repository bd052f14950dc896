/*
 * Matches each image's hits to its labelled faces and accumulates the outcome into precision,
 * recall and average precision. judge_hits works on one image and keeps no state; add_image folds
 * its verdicts into the running totals, from which the three measures can be read at any point.
 */
#include "detection_tally.h"

#include <algorithm>
#include <numeric>

#include <dlib/statistics/average_precision.h>

namespace velmar {

namespace {

bool overlaps_any(const dlib::test_box_overlap& overlaps,
                  const std::vector<dlib::rectangle>& boxes, const dlib::rectangle& rect)
{
    return std::any_of(boxes.begin(), boxes.end(),
                       [&](const dlib::rectangle& box) { return overlaps(box, rect); });
}

}  // namespace

judged_hits judge_hits(const std::vector<dlib::rectangle>& faces,
                       const std::vector<dlib::rectangle>& ignored,
                       const std::vector<scored_rect>& hits)
{
    const dlib::test_box_overlap overlaps;
    judged_hits judged;
    // Scores 0.2, 0.9, 0.5 give the order 1, 2, 0. From here on r is a rank, and a hit is reached
    // only through order[r].
    judged.order.resize(hits.size());
    std::iota(judged.order.begin(), judged.order.end(), std::size_t{0});
    std::stable_sort(judged.order.begin(), judged.order.end(),
                     [&](std::size_t a, std::size_t b) { return hits[a].first > hits[b].first; });
    judged.matched.assign(hits.size(), false);
    for (const auto& face : faces) {
        bool matched = false;
        for (std::size_t r = 0; r < hits.size() && !matched; ++r) {
            if (!judged.matched[r] && overlaps(face, hits[judged.order[r]].second)) {
                judged.matched[r] = true;
                matched = true;
            }
        }
        if (!matched)
            judged.missed.push_back(face);
    }
    judged.counted.resize(hits.size());
    // Needs the finished matching: a matched hit counts even when it lies on an ignore box.
    for (std::size_t r = 0; r < hits.size(); ++r)
        judged.counted[r] =
            judged.matched[r] || !overlaps_any(overlaps, ignored, hits[judged.order[r]].second);
    return judged;
}

void detection_tally::add_image(const std::vector<dlib::rectangle>& faces,
                                const std::vector<dlib::rectangle>& ignored,
                                const std::vector<scored_rect>& hits,
                                std::vector<dlib::rectangle>* missed)
{
    judged_hits judged = judge_hits(faces, ignored, hits);
    for (std::size_t r = 0; r < hits.size(); ++r)
        if (judged.counted[r])
            scored_.emplace_back(hits[judged.order[r]].first, judged.matched[r]);
    // Must come before the move below, which empties judged.missed.
    found_ += faces.size() - judged.missed.size();
    faces_ += faces.size();
    if (missed)
        *missed = std::move(judged.missed);
}

double detection_tally::precision() const
{
    // Every matched hit is also in scored_, so the ratio stays within 1: 3 found among 5 counted
    // hits gives 0.6.
    return scored_.empty() ? 1.0 : double(found_) / scored_.size();
}

double detection_tally::recall() const
{
    return faces_ == 0 ? 1.0 : double(found_) / faces_;
}

double detection_tally::average_precision() const
{
    std::vector<std::pair<double, bool>> ranked = scored_;
    // Sorting through reverse iterators puts the highest score first and, at equal scores, matched
    // hits before unmatched ones. It works on a copy, so scored_ keeps its order.
    std::sort(ranked.rbegin(), ranked.rend());
    return dlib::average_precision(ranked, faces_ - found_);
}

}  // namespace velmar
