#include "levels.h"

namespace velmar {

namespace {
constexpr unsigned long frontal_index = 0;
}

bool passes_level0_gate(const dlib::rect_detection& hit)
{
    if (hit.weight_index == frontal_index)
        return true;
    return hit.detection_confidence >= gate_confidence && hit.rect.area() > 6399;
}

bool passes_level1_gate(const dlib::rect_detection& hit)
{
    if (hit.weight_index == frontal_index)
        return true;
    const unsigned long area = hit.rect.area();
    return hit.detection_confidence >= gate_confidence && area > 3799 && area <= 48399;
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
