/*
 * Decides which raw hits of one level go on to the later steps. settle_hits finds the level's gate
 * with gate_of, has gate_level apply it, counts what passed and hands that list to
 * filter_level_for_dubs; a null gate skips both steps. No state is kept between calls.
 */
#include "gates.h"

#include <stdexcept>
#include <string>
#include <utility>

#include "level_filter.h"

namespace velmar {

namespace {

using gate = bool (*)(const dlib::rect_detection&);

// The gate of each level; a level without one (level 2) keeps its hits as
// found, neither gated nor filtered for duplicates.
gate gate_of(unsigned level)
{
    static const gate gates[level_count] = {passes_level0_gate, passes_level1_gate, nullptr};
    if (level >= level_count)
        throw std::out_of_range("no level " + std::to_string(level));
    return gates[level];
}

}  // namespace

bool passes_level0_gate(const dlib::rect_detection& hit)
{
    if (hit.weight_index == frontal_index)
        return true;
    // Both bounds are inclusive: an 80 by 80 box has area 6400 and passes, one of 79 by 80 has
    // 6320 and fails.
    return hit.detection_confidence >= gate_confidence && hit.rect.area() >= level0_min_area;
}

bool passes_level1_gate(const dlib::rect_detection& hit)
{
    if (hit.weight_index == frontal_index)
        return true;
    const unsigned long area = hit.rect.area();
    return hit.detection_confidence >= gate_confidence && area >= level1_min_area &&
           area <= level1_max_area;
}

std::vector<dlib::rect_detection> gate_level(unsigned level,
                                             const std::vector<dlib::rect_detection>& hits)
{
    const gate passes = gate_of(level);
    if (!passes)
        return hits;
    std::vector<dlib::rect_detection> kept;
    for (const auto& hit : hits)
        if (passes(hit))
            kept.push_back(hit);
    return kept;
}

settled_level settle_hits(unsigned level, std::vector<dlib::rect_detection> hits)
{
    settled_level settled;
    if (!gate_of(level)) {
        // Counted before the move, which gives the list's contents away.
        settled.gated = hits.size();
        settled.kept = std::move(hits);
        return settled;
    }
    std::vector<dlib::rect_detection> gated = gate_level(level, hits);
    // Counted before the filter, which swaps gated with the still empty settled.kept.
    settled.gated = gated.size();
    filter_level_for_dubs(gated, settled.kept);
    return settled;
}

}  // namespace velmar
