#include "xmp_sidecar.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>

#include <sys/stat.h>

#include <exiv2/exiv2.hpp>

#include "imageio/orientation.h"
#include "output_file.h"

namespace velmar {

namespace {

const std::string regions_key = "Xmp.mwg-rs.Regions";
const std::string list_key = regions_key + "/mwg-rs:RegionList";

void add_struct(Exiv2::XmpData& xmp, const std::string& key)
{
    Exiv2::XmpTextValue value;
    value.setXmpStruct();
    xmp.add(Exiv2::XmpKey(key), &value);
}

std::string decimal(double v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.6f", v);
    return text;
}

// The index N of a key "...RegionList[N]..." and what follows "]", or 0.
long item_of(const std::string& key, std::string& rest)
{
    if (key.compare(0, list_key.size() + 1, list_key + "[") != 0)
        return 0;
    const std::size_t close = key.find(']', list_key.size());
    if (close == std::string::npos)
        return 0;
    rest = key.substr(close + 1);
    return std::strtol(key.c_str() + list_key.size() + 1, nullptr, 10);
}

}  // namespace

std::string xmp_sidecar_path(const std::string& photo)
{
    return photo + ".xmp";
}

void write_face_regions(const std::string& photo, long stored_width, long stored_height, int orientation,
                        const std::vector<face_region>& faces)
{
    static std::once_flag initialized;
    std::call_once(initialized, [] { Exiv2::XmpParser::initialize(); });
    const std::string path = xmp_sidecar_path(photo);

    std::string packet;
    struct stat info{};
    const bool exists = ::lstat(path.c_str(), &info) == 0;
    if (!exists && errno != ENOENT)
        throw std::runtime_error(path + ": " + std::strerror(errno));
    if (exists) {
        if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            throw std::runtime_error(path + ": not a regular file; left as it is");
        std::ifstream in(path, std::ios::binary);
        packet.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (!in.good() && !in.eof())
            throw std::runtime_error(path + ": cannot be read: " + std::strerror(errno));
    }
    Exiv2::XmpData xmp;
    if (!packet.empty() && Exiv2::XmpParser::decode(xmp, packet) != 0)
        throw std::runtime_error(path + ": holds no XMP that can be read; left as it is");

    // The regions the sidecar holds, by index, in order: each one's keys
    // after its index, with their values; and which of them are ours.
    std::map<long, std::vector<std::pair<std::string, std::shared_ptr<const Exiv2::Value>>>> items;
    std::set<long> ours;
    for (const Exiv2::Xmpdatum& datum : xmp) {
        std::string rest;
        if (const long n = item_of(datum.key(), rest); n > 0) {
            items[n].emplace_back(rest, std::shared_ptr<const Exiv2::Value>(datum.value().clone().release()));
            if (rest == "/mwg-rs:Description" && datum.toString() == region_marker)
                ours.insert(n);
        }
    }
    for (const long n : ours)
        items.erase(n);
    if (!exists && faces.empty())
        return;

    for (auto it = xmp.begin(); it != xmp.end();)
        it = it->key().compare(0, regions_key.size(), regions_key) == 0 ? xmp.erase(it) : std::next(it);
    const bool turned = orientation >= 5 && orientation <= 8;
    const long width = turned ? stored_height : stored_width;
    const long height = turned ? stored_width : stored_height;
    if (!items.empty() || !faces.empty()) {
        add_struct(xmp, regions_key);
        add_struct(xmp, regions_key + "/mwg-rs:AppliedToDimensions");
        xmp[regions_key + "/mwg-rs:AppliedToDimensions/stDim:w"] = std::to_string(width);
        xmp[regions_key + "/mwg-rs:AppliedToDimensions/stDim:h"] = std::to_string(height);
        xmp[regions_key + "/mwg-rs:AppliedToDimensions/stDim:unit"] = "pixel";
        Exiv2::XmpTextValue bag;
        bag.setXmpArrayType(Exiv2::XmpValue::xaBag);
        xmp.add(Exiv2::XmpKey(list_key), &bag);
        long n = 0;
        for (const auto& [index, keys] : items) {
            const std::string item = list_key + "[" + std::to_string(++n) + "]";
            for (const auto& [rest, value] : keys)
                xmp.add(Exiv2::XmpKey(item + rest), value.get());
        }
        const dlib::rectangle photo_area(0, 0, stored_width - 1, stored_height - 1);
        for (const face_region& face : faces) {
            const dlib::rectangle box = to_upright_grid(face.box.intersect(photo_area), orientation,
                                                        stored_width, stored_height);
            if (box.is_empty())
                continue;
            const std::string item = list_key + "[" + std::to_string(++n) + "]";
            add_struct(xmp, item);
            xmp[item + "/mwg-rs:Type"] = "Face";
            if (!face.name.empty())
                xmp[item + "/mwg-rs:Name"] = face.name;
            xmp[item + "/mwg-rs:Description"] = region_marker;
            add_struct(xmp, item + "/mwg-rs:Area");
            xmp[item + "/mwg-rs:Area/stArea:x"] = decimal((box.left() + box.right() + 1) / 2.0 / double(width));
            xmp[item + "/mwg-rs:Area/stArea:y"] = decimal((box.top() + box.bottom() + 1) / 2.0 / double(height));
            xmp[item + "/mwg-rs:Area/stArea:w"] = decimal(double(box.width()) / double(width));
            xmp[item + "/mwg-rs:Area/stArea:h"] = decimal(double(box.height()) / double(height));
            xmp[item + "/mwg-rs:Area/stArea:unit"] = "normalized";
        }
    }
    std::string written;
    if (Exiv2::XmpParser::encode(written, xmp, Exiv2::XmpParser::useCompactFormat) != 0)
        throw std::runtime_error(path + ": the XMP could not be made");
    try {
        output_file file(path, -1);
        file.write(written);
        file.commit();
    } catch (const std::exception& e) {
        throw std::runtime_error(path + ": cannot be written: " + e.what());
    }
}

}  // namespace velmar
