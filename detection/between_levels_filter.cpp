/*
 * Folds a finer level's hits into the coarser list without repeating what the coarser list already
 * covers. The first coarse entry that overlaps a fine hit settles whether that hit is dropped or
 * takes the entry's place; a hit that meets none is added. Accepted hits wait in a side list and
 * join the coarse list after the loop.
 */
#include "between_levels_filter.h"

#include <cstdint>

#include "levels.h"

namespace velmar {

namespace {

std::uint64_t area64(const dlib::rectangle& r)
{
    // Widened before multiplying, since unsigned long has 32 bits on some platforms and the
    // product could wrap.
    return static_cast<std::uint64_t>(r.width()) * static_cast<std::uint64_t>(r.height());
}

}  // namespace

bool cross_level_duplicates(const dlib::rectangle& fine, const dlib::rectangle& coarse,
                            float min_overlap)
{
    if (fine.contains(coarse) || coarse.contains(fine))
        return true;

    const float shared = static_cast<float>(area64(fine.intersect(coarse)));
    // For a 10 x 10 fine box and min_overlap 0.5, needed is 50: 50 shared pixels are no duplicate,
    // 51 are.
    const float needed = static_cast<float>(area64(fine)) * min_overlap;
    return shared > needed;
}

void filter_between_levels_for_dubs(std::vector<dlib::rect_detection>& coarse_dets,
                                    std::vector<dlib::rect_detection>& fine_dets,
                                    float min_overlap)
{
    std::vector<dlib::rect_detection> pending;
    pending.reserve(fine_dets.size());

    const auto fine_count = static_cast<std::int32_t>(fine_dets.size());
    for (std::int32_t i = 0; i < fine_count; ++i)
    {
        const dlib::rect_detection& fine = fine_dets[i];
        // Read again for each fine hit, because the erase below shortens the list.
        const auto coarse_count = static_cast<std::int32_t>(coarse_dets.size());

        std::int32_t j = 0;
        while (j < coarse_count &&
               !cross_level_duplicates(fine.rect, coarse_dets[j].rect, min_overlap))
            ++j;

        if (j == coarse_count)
        {
            pending.push_back(fine);
        }
        else if (fine.weight_index == frontal_index && coarse_dets[j].weight_index != frontal_index)
        {
            pending.push_back(fine);
            // Only this first match goes; a second coarse hit over the same face stays.
            coarse_dets.erase(coarse_dets.begin() + j);
        }
    }

    coarse_dets.insert(coarse_dets.end(), pending.begin(), pending.end());
    fine_dets.clear();
}

}  // namespace velmar
