/*
 * Names, cuts and writes the JPEG of one face. A caller gets the grown and clipped area from
 * crop_area and the file name from crop_name, which takes the face's own box and not that area,
 * and passes both to write_crop. The write_crop overloads, for grey and colour, share one
 * template. crop_folder_problem belongs before these, since it makes the folder they write into.
 */
#include "face_crops.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include <dlib/image_transforms.h>

#include "folder_file.h"

namespace velmar::find {

dlib::rectangle crop_area(const dlib::rectangle& box, double margin, long width, long height)
{
    const long dx = std::lround(margin * static_cast<double>(box.width()));
    const long dy = std::lround(margin * static_cast<double>(box.height()));
    const dlib::rectangle grown(box.left() - dx, box.top() - dy, box.right() + dx,
                                box.bottom() + dy);
    // Edges are inclusive, hence the - 1. A box from 100 to 199 with margin 0.25 grows by 25 to
    // 75..224, and in an image 200 pixels wide it ends at 199.
    return grown.intersect(dlib::rectangle(0, 0, width - 1, height - 1));
}

std::string crop_name(const std::string& image_file, const dlib::rectangle& box)
{
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, which keeps the whole name.
    std::string stem = image_file.substr(image_file.rfind('/') + 1);
    if (const std::size_t dot = stem.rfind('.'); dot != std::string::npos && dot > 0)
        stem.erase(dot);
    for (char& c : stem)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '_';
    std::uint32_t hash = 2166136261u;
    for (const char c : image_file) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 16777619u;
    }
    char rest[120];
    std::snprintf(rest, sizeof rest, "_%08x_%ld_%ld_%ld_%ld.jpg", static_cast<unsigned>(hash),
                  box.left(), box.top(), box.right(), box.bottom());
    // A name must fit in a folder entry; the hash keeps a shortened one
    // apart from its neighbours. Cut between UTF-8 characters.
    const std::size_t room = max_name_bytes - std::strlen(rest);
    if (stem.size() > room) {
        // stem[cut] is the first byte dropped; while it is a UTF-8 continuation byte, the cut
        // moves back towards the character's start.
        std::size_t cut = room;
        while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80)
            --cut;
        stem.erase(cut);
    }
    return stem + rest;
}

namespace {

template <typename pixel>
void write_crop_of(const dlib::array2d<pixel>& image, const dlib::rectangle& area,
                   unsigned long size, const std::string& folder, const std::string& name)
{
    dlib::array2d<pixel> crop;
    const auto part = dlib::sub_image(image, area);
    if (size == 0) {
        dlib::assign_image(crop, part);
    } else {
        const double scale =
            static_cast<double>(size) / static_cast<double>(std::max(area.width(), area.height()));
        // Rows come first. An area 200 wide and 100 high at size 64 has scale 0.32 and gives 32
        // rows of 64 pixels; the lower limit of 1 keeps a very thin area from rounding to no
        // pixels.
        crop.set_size(std::max(1L, std::lround(scale * static_cast<double>(area.height()))),
                      std::max(1L, std::lround(scale * static_cast<double>(area.width()))));
        dlib::resize_image(part, crop);
    }
    write_jpeg(crop, folder, name);
}

}  // namespace

std::string crop_folder_problem(const std::string& folder)
{
    // Made when missing, as the contact sheet's folder is.
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    const std::string reason = error ? folder + ": " + error.message() : unwritable_reason(folder);
    return reason.empty() ? reason : "the crops folder cannot be written: " + reason;
}

void write_crop(const dlib::array2d<unsigned char>& image, const dlib::rectangle& area,
                unsigned long size, const std::string& folder, const std::string& name)
{
    write_crop_of(image, area, size, folder, name);
}

void write_crop(const dlib::array2d<dlib::rgb_pixel>& image, const dlib::rectangle& area,
                unsigned long size, const std::string& folder, const std::string& name)
{
    write_crop_of(image, area, size, folder, name);
}

}  // namespace velmar::find
