/*
 * Thins out overlapping hits of one level by repeated pairwise comparison. same_level_duplicates
 * judges a pair, filter_level_pass applies it to each hit not yet dropped and the hits after it,
 * and filter_level_for_dubs repeats the pass until the count stops falling. Repeating matters
 * because one pass can keep both hits of a duplicate pair.
 */
#include "level_filter.h"

#include <algorithm>
#include <cstdint>
#include <set>

#include "levels.h"

namespace velmar {

bool same_level_duplicates(const dlib::rectangle& a, const dlib::rectangle& b)
{
    if (a.contains(b) || b.contains(a))
        return true;

    const dlib::rectangle inter = a.intersect(b);
    if (inter.is_empty())
        return false;

    const auto min_width = static_cast<std::uint32_t>(std::min(a.width(), b.width()));
    const auto min_height = static_cast<std::uint32_t>(std::min(a.height(), b.height()));
    // For widths 80 and 100 the limit is 2 * 80 / 3 = 53, so the boxes must share at least 54
    // columns.
    const std::uint32_t width_limit =
        duplicate_share_numerator * min_width / duplicate_share_denominator;
    const std::uint32_t height_limit =
        duplicate_share_numerator * min_height / duplicate_share_denominator;

    // Both extents must overlap: neighbouring faces whose boxes share a few
    // columns (or rows) along their whole height (or width) are two faces.
    return static_cast<std::uint32_t>(inter.width()) > width_limit &&
           static_cast<std::uint32_t>(inter.height()) > height_limit;
}

void filter_level_pass(const std::vector<dlib::rect_detection>& dets,
                       std::vector<dlib::rect_detection>& survivors)
{
    std::set<std::int32_t> keep_set;
    std::set<std::int32_t> drop_set;
    const auto n = static_cast<std::int32_t>(dets.size());

    for (std::int32_t a = 0; a < n; ++a)
    {
        if (drop_set.count(a) != 0)
            continue;

        bool found = false;
        for (std::int32_t b = a + 1; b < n; ++b)
        {
            if (!same_level_duplicates(dets[a].rect, dets[b].rect))
                continue;

            // A beaten a is not put in drop_set, so a weaker b can still bring it into keep_set.
            // With three mutual duplicates of model files at confidences 0.5, 0.9 and 0.3, the
            // first pass keeps the first two and the second pass only the 0.9.
            if (dets[b].detection_confidence > dets[a].detection_confidence ||
                dets[b].weight_index == frontal_index)
            {
                keep_set.insert(b);
            }
            else
            {
                keep_set.insert(a);
                drop_set.insert(b);
            }
            found = true;
        }
        if (!found)
            keep_set.insert(a);
    }

    survivors.clear();
    // The set is ordered by index, which keeps the survivors in input order.
    for (const std::int32_t k : keep_set)
        survivors.push_back(dets[k]);
}

void filter_level_for_dubs(std::vector<dlib::rect_detection>& in_dets,
                           std::vector<dlib::rect_detection>& out_dets)
{
    if (!in_dets.empty())
    {
        std::vector<dlib::rect_detection> scratch;
        scratch.reserve(in_dets.size());
        for (;;)
        {
            const auto given = static_cast<std::uint32_t>(in_dets.size());
            filter_level_pass(in_dets, scratch);
            in_dets.swap(scratch);
            // A pass only selects from its input, so the count cannot grow and the loop must end.
            if (static_cast<std::uint32_t>(in_dets.size()) == given)
                break;
        }
    }
    out_dets.swap(in_dets);
}

}  // namespace velmar
