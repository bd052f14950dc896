/*
 * Accumulates, image by image, how scored hits compare with labelled faces, and derives precision,
 * recall and average precision from the totals. add_image is what changes the counters and the
 * scored list; the three measures only read them, so they can be asked for between images.
 */
#include "detection_tally.h"

#include <algorithm>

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

void detection_tally::add_image(const std::vector<dlib::rectangle>& faces,
                                const std::vector<dlib::rectangle>& ignored,
                                std::vector<scored_rect> hits,
                                std::vector<dlib::rectangle>* missed,
                                std::vector<dlib::rectangle>* false_hits)
{
    std::stable_sort(hits.begin(), hits.end(), [](const scored_rect& a, const scored_rect& b) {
        return a.first > b.first;
    });
    if (missed)
        missed->clear();
    if (false_hits)
        false_hits->clear();

    // A hit taken by one face is closed to later ones: when two faces overlap a single hit, the
    // first is found and the second missed.
    std::vector<bool> used(hits.size(), false);
    for (const auto& face : faces) {
        bool matched = false;
        for (std::size_t j = 0; j < hits.size() && !matched; ++j) {
            if (!used[j] && overlaps_(face, hits[j].second)) {
                used[j] = true;
                matched = true;
            }
        }
        if (matched)
            ++found_;
        else if (missed)
            missed->push_back(face);
    }
    for (std::size_t j = 0; j < hits.size(); ++j) {
        // A matched hit counts even if it also overlaps an ignore box.
        if (used[j] || !overlaps_any(overlaps_, ignored, hits[j].second)) {
            scored_.emplace_back(hits[j].first, used[j]);
            if (!used[j] && false_hits)
                false_hits->push_back(hits[j].second);
        }
    }
    faces_ += faces.size();
}

double detection_tally::precision() const
{
    return scored_.empty() ? 1.0 : double(found_) / scored_.size();
}

double detection_tally::recall() const
{
    return faces_ == 0 ? 1.0 : double(found_) / faces_;
}

double detection_tally::average_precision() const
{
    std::vector<std::pair<double, bool>> ranked = scored_;
    // Sorting through reverse iterators puts the highest score first and, on equal scores, matches
    // before false hits.
    std::sort(ranked.rbegin(), ranked.rend());
    // The difference cannot wrap below zero, as found_ grows at most once per face.
    return dlib::average_precision(ranked, faces_ - found_);
}

}  // namespace velmar
