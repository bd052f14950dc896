#include "face_crops.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

#include <dlib/image_io.h>
#include <dlib/image_transforms.h>
#include <stdlib.h>
#include <unistd.h>

namespace velmar::find {

dlib::rectangle crop_area(const dlib::rectangle& box, double margin, long width, long height)
{
    const long dx = std::lround(margin * static_cast<double>(box.width()));
    const long dy = std::lround(margin * static_cast<double>(box.height()));
    const dlib::rectangle grown(box.left() - dx, box.top() - dy, box.right() + dx,
                                box.bottom() + dy);
    return grown.intersect(dlib::rectangle(0, 0, width - 1, height - 1));
}

std::string crop_name(const std::string& image_file, const dlib::rectangle& box)
{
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
    return stem + rest;
}

namespace {

// A temporary file in a folder, removed unless it was renamed into place.
class temporary_file {
public:
    explicit temporary_file(const std::string& folder)
    {
        std::vector<char> name(folder.begin(), folder.end());
        const std::string pattern = "/.velmar-crop-XXXXXX";
        name.insert(name.end(), pattern.begin(), pattern.end());
        name.push_back('\0');
        const int fd = ::mkstemp(name.data());
        if (fd < 0)
            throw std::runtime_error("cannot create a file in " + folder + ": " +
                                     std::strerror(errno));
        ::close(fd);
        path_ = name.data();
    }
    ~temporary_file()
    {
        if (!path_.empty())
            ::unlink(path_.c_str());
    }
    temporary_file(const temporary_file&) = delete;
    temporary_file& operator=(const temporary_file&) = delete;

    const std::string& path() const { return path_; }

    // ensures: the file is renamed to `target`, or throws and is removed.
    void rename_to(const std::string& target)
    {
        if (std::rename(path_.c_str(), target.c_str()) != 0)
            throw std::runtime_error("cannot write " + target + ": " + std::strerror(errno));
        path_.clear();
    }

private:
    std::string path_;
};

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
        crop.set_size(std::max(1L, std::lround(scale * static_cast<double>(area.height()))),
                      std::max(1L, std::lround(scale * static_cast<double>(area.width()))));
        dlib::resize_image(part, crop);
    }
    temporary_file file(folder);
    try {
        dlib::save_jpeg(crop, file.path(), 90);
    } catch (const std::exception& e) {
        throw std::runtime_error("cannot write the crop " + folder + "/" + name + ": " + e.what());
    }
    file.rename_to(folder + "/" + name);
}

}  // namespace

std::string crop_folder_problem(const std::string& folder)
{
    try {
        temporary_file probe(folder);
    } catch (const std::exception& e) {
        return std::string("the crops folder cannot be written: ") + e.what();
    }
    return {};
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
