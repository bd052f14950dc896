#include "levels.h"

#include <stdexcept>

namespace velmar {

namespace {
constexpr unsigned long frontal_index = 0;
}

bool passes_level0_gate(const dlib::rect_detection& hit)
{
    if (hit.weight_index == frontal_index)
        return true;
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
    if (level >= level_count)
        throw std::out_of_range("gate_level: no level " + std::to_string(level));
    if (level == 2)
        return hits;
    const auto passes = level == 0 ? passes_level0_gate : passes_level1_gate;
    std::vector<dlib::rect_detection> kept;
    for (const auto& hit : hits)
        if (passes(hit))
            kept.push_back(hit);
    return kept;
}

float level_factor(unsigned level)
{
    const float factors[level_count] = {1.0f, level1_factor, level2_factor};
    if (level >= level_count)
        throw std::out_of_range("level_factor: no level " + std::to_string(level));
    return factors[level];
}

void convert_to_level0(std::vector<dlib::rect_detection>& hits, float factor)
{
    const auto scale = [factor](long edge) {
        return static_cast<long>(static_cast<float>(edge) * factor);
    };
    for (auto& hit : hits) {
        dlib::rectangle& r = hit.rect;
        r = dlib::rectangle(scale(r.left()), scale(r.top()), scale(r.right()), scale(r.bottom()));
    }
}

}  // namespace velmar
