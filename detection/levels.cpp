/*
 * Turns level options into a finest level and a thread count, and scales hits from an enlarged
 * level back to level 0.
 */
#include "levels.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace velmar {

float level_factor(unsigned level)
{
    const float factors[level_count] = {1.0f, level1_factor, level2_factor};
    if (level >= level_count)
        throw std::out_of_range("level_factor: no level " + std::to_string(level));
    return factors[level];
}

unsigned finest_level(level_options options)
{
    return options.find_very_small ? 2 : options.find_small ? 1 : 0;
}

int hog_team(int threads, long rows, level_options options)
{
    constexpr long rows_per_member = 40 * 8;
    // Each level doubles the rows, hence the shift: 1000 rows at level 1 become 2000, and 2000 /
    // 320 gives 6 threads if `threads` allows. A negative count is taken as 0 and still yields 1.
    const long finest_rows = std::max(rows, 0L) << finest_level(options);
    return static_cast<int>(std::clamp<long>(finest_rows / rows_per_member, 1, std::max(threads, 1)));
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
