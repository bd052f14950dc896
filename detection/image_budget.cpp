#include "image_budget.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include <unistd.h>

#include <dlib/image_loader/image_loader.h>

#include "yunet_finder.h"

namespace velmar {

namespace {

// Measured peaks (4-megapixel photos) run at 3 to 4 bytes per pixel of the
// largest level searched (the level image, its shrunk copies, the feature
// pyramid built and scored level by level).
constexpr std::uint64_t bytes_per_level_pixel = 4;
// The face net: the level image (3 bytes per pixel), the input pyramid's
// kept small levels (three float channels over 0.75 of the level's pixels,
// 9 bytes) and a few rows of each layer per thread; measured peaks run near
// 13 bytes per level pixel (a 12-megapixel photo searched for small faces:
// 690 MiB).
constexpr std::uint64_t neural_bytes_per_level_pixel = 14;
// RGB copy and the display's RGBA copy of the image as loaded.
constexpr std::uint64_t bytes_per_loaded_pixel = 8;
// YuNet: the photo as loaded as for the HOG bank; over each pixel of the
// copy searched, the runner's maps held whole, from stride 8 on (64
// channels at an eighth of the sides: 4 bytes each, two alive at once, with
// the heads' and the outputs': 7.5 bytes measured) and the rings of one
// member. Measured peaks: a 12-megapixel photo searched at 0.6 of its sides
// takes 69 MB beside the program's 15, on one thread. Each further member
// of the team holds the rings of rows that a chain of layers passes along,
// whatever the photo's rows: at most 1,140 bytes per column of the padded
// copy (the chain from the input to stride 8, measured); 1,280 leaves the
// allocator its due.
constexpr std::uint64_t yunet_bytes_per_loaded_pixel = bytes_per_loaded_pixel;
constexpr std::uint64_t yunet_bytes_per_searched_pixel = 16;
constexpr std::uint64_t yunet_ring_bytes_per_column = 1280;

std::string gigabytes(std::uint64_t bytes)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f GB", static_cast<double>(bytes) / 1e9);
    return text;
}

}  // namespace

std::uint64_t physical_memory()
{
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page_size <= 0)
        return std::uint64_t{8} << 30;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
}

image_budget default_image_budget()
{
    return {default_max_pixels, physical_memory() / 2};
}

long yunet_min_face(level_options levels)
{
    return levels.find_very_small ? 20 : levels.find_small ? 40 : 80;
}

std::uint64_t yunet_detection_bytes(long width, long height, double min_face, int threads)
{
    const double scale = yunet_scale(min_face);
    const auto pixels = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    const auto searched = static_cast<std::uint64_t>(std::ceil(static_cast<double>(pixels) * scale * scale));
    const auto columns = static_cast<std::uint64_t>(std::ceil(width * scale / 32.0)) * 32;
    return pixels * yunet_bytes_per_loaded_pixel + searched * yunet_bytes_per_searched_pixel +
           static_cast<std::uint64_t>(std::max(threads, 1) - 1) * columns * yunet_ring_bytes_per_column;
}

namespace {

std::uint64_t levels_bytes(std::uint64_t pixels, level_options levels, std::uint64_t per_level_pixel)
{
    const std::uint64_t level_factor = std::uint64_t{1} << (2 * finest_level(levels));
    return pixels * (level_factor * per_level_pixel + bytes_per_loaded_pixel);
}

}  // namespace

std::uint64_t detection_bytes(std::uint64_t pixels, level_options levels)
{
    return levels_bytes(pixels, levels, bytes_per_level_pixel);
}

std::uint64_t neural_detection_bytes(std::uint64_t pixels, level_options levels)
{
    return levels_bytes(pixels, levels, neural_bytes_per_level_pixel);
}

size_check budget_check(const image_budget& budget, level_options levels)
{
    return budget_check(
        budget,
        [=](long width, long height) {
            return detection_bytes(static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height), levels);
        },
        searching_for(levels));
}

std::string searching_for(level_options levels)
{
    return levels.find_very_small ? " for very small faces" : levels.find_small ? " for small faces" : "";
}

size_check budget_check(const image_budget& budget, std::function<std::uint64_t(long, long)> bytes,
                        std::string searching)
{
    return [=](long width, long height) {
        const std::uint64_t pixels = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
        const std::string size = std::to_string(width) + " x " + std::to_string(height);
        if (pixels > budget.max_pixels)
            throw dlib::image_load_error("too large: " + size + " is " + std::to_string(pixels) +
                                         " pixels, more than the " +
                                         std::to_string(budget.max_pixels) + " allowed");
        const std::uint64_t needed = bytes(width, height);
        if (needed > budget.max_bytes)
            throw dlib::image_load_error("too large: searching " + size + searching + " needs about " +
                                         gigabytes(needed) + " of memory, more than the " +
                                         gigabytes(budget.max_bytes) + " allowed");
    };
}

}  // namespace velmar
