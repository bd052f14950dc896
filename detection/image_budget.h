#ifndef VELMAR_DETECTION_IMAGE_BUDGET_H
#define VELMAR_DETECTION_IMAGE_BUDGET_H

#include <cstdint>
#include <functional>
#include <string>

#include "imageio/image_sink.h"
#include "levels.h"

// How large an image a detection may take on: a limit on the image as
// loaded, and one on the memory that the chosen levels need (level 1 works on
// four times the pixels, level 2 on sixteen times).
namespace velmar {

struct image_budget {
    std::uint64_t max_pixels;  // width x height of the image as loaded
    std::uint64_t max_bytes;   // memory one detection may take
};

constexpr std::uint64_t default_max_pixels = 100'000'000;

// ensures: returns the machine's physical memory in bytes, or 8 GiB when the
//          system cannot tell.
std::uint64_t physical_memory();

// ensures: returns {default_max_pixels, physical_memory() / 2}.
image_budget default_image_budget();

// ensures: returns the smallest face (pixels) the YuNet search looks for at
//          `levels` without a size of its own: 20 with find_very_small, 40
//          with find_small, else 80.
long yunet_min_face(level_options levels);

// ensures: returns an upper estimate of the bytes a YuNet search for faces
//          of `min_face` pixels and larger takes in a photo of width x
//          height pixels on a team of `threads`: the colour photo, its
//          runner's maps over the copy searched and each member's rings.
std::uint64_t yunet_detection_bytes(long width, long height, double min_face, int threads);

// ensures: returns an upper estimate of the bytes a detection by the HOG
//          bank takes for an image of `pixels` pixels: the grey image and
//          the feature pyramid of the largest level searched (about 4 bytes
//          per pixel of that level), plus the copies of the image as loaded
//          (RGB, display).
std::uint64_t detection_bytes(std::uint64_t pixels, level_options levels);

// ensures: as detection_bytes for dlib's CNN face model: its input pyramid
//          and feature maps at the largest level searched (see neural/).
std::uint64_t neural_detection_bytes(std::uint64_t pixels, level_options levels);

// ensures: returns a check for load_image that refuses (dlib::image_load_error
//          with both figures in the text) an image of more than
//          budget.max_pixels pixels, or one whose detection_bytes for the
//          chosen levels pass budget.max_bytes.
size_check budget_check(const image_budget& budget, level_options levels);

// ensures: returns what the too-large message says of a search at `levels`
//          after "searching W x H": " for very small faces", " for small
//          faces" or nothing.
std::string searching_for(level_options levels);

// ensures: as above, with `bytes(width, height)` the detection's estimate;
//          `searching` follows "searching W x H" in the message (e.g. " for
//          small faces").
size_check budget_check(const image_budget& budget, std::function<std::uint64_t(long, long)> bytes,
                        std::string searching);

}  // namespace velmar

#endif
