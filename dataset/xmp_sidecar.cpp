#include "xmp_sidecar.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// What exiv2 said while this thread read or wrote a sidecar: its messages
// go into the reason we give, not to standard error on their own.
thread_local std::string exiv2_messages;

void keep_exiv2_message(int, const char* text)
{
    std::string line = text ? text : "";
    while (!line.empty() && (line.back() == '\n' || line.back() == ' '))
        line.pop_back();
    if (!line.empty())
        exiv2_messages += (exiv2_messages.empty() ? "" : "; ") + line;
}

std::string exiv2_said()
{
    return exiv2_messages.empty() ? std::string() : " (exiv2: " + exiv2_messages + ")";
}

// ensures: returns whether `text` is an XMP packet: after a byte order mark,
//          blanks, processing instructions (<?xml ...?>, <?xpacket ...?>)
//          and comments, its first element is x:xmpmeta (x:xapmeta of old
//          writers) or rdf:RDF, whatever their prefixes; a sidecar that
//          is any other XML, HTML or text is another program's.
bool is_xmp_packet(const std::string& text)
{
    std::size_t at = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    for (;;) {
        at = text.find_first_not_of(" \t\r\n", at);
        if (at == std::string::npos || text[at] != '<')
            return false;
        if (text.compare(at, 2, "<?") == 0) {
            at = text.find("?>", at);
            if (at == std::string::npos)
                return false;
            at += 2;
        } else if (text.compare(at, 4, "<!--") == 0) {
            at = text.find("-->", at);
            if (at == std::string::npos)
                return false;
            at += 3;
        } else {
            break;
        }
    }
    const std::size_t name_end = text.find_first_of(" \t\r\n/>", at + 1);
    if (name_end == std::string::npos)
        return false;
    const std::string name = text.substr(at + 1, name_end - at - 1);
    const std::size_t colon = name.find(':');
    const std::string local = colon == std::string::npos ? name : name.substr(colon + 1);
    return colon != std::string::npos && (local == "xmpmeta" || local == "xapmeta" || local == "RDF");
}

// ensures: returns false when there is no sidecar at `path`; else reads it
//          into `packet` and returns true.
//   throws: std::runtime_error naming the sidecar, saying that it is left as
//           it is, when it is a symbolic link or anything but a regular
//           file, is read-only for this process, is larger than
//           largest_sidecar, or cannot be read.
bool read_sidecar(const std::string& path, std::string& packet)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0 && errno == ENOENT)
        return false;
    if (fd < 0 && errno == ELOOP)
        throw std::runtime_error(path + ": a symbolic link, not a sidecar; left as it is");
    if (fd < 0)
        throw std::runtime_error(path + ": cannot be read: " + std::strerror(errno) + "; left as it is");
    struct closer {
        int fd;
        ~closer() { ::close(fd); }
    } closing{fd};
    struct stat info{};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        throw std::runtime_error(path + ": not a regular file; left as it is");
    // Root may write anything: a sidecar without write permission is still
    // left alone, as it would be for its owner.
    const bool writable = ::geteuid() == 0 ? (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0
                                           : ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
    if (!writable)
        throw std::runtime_error(path + ": read-only; left as it is");
    if (info.st_size > largest_sidecar)
        throw std::runtime_error(path + ": larger than " + std::to_string(largest_sidecar >> 20) +
                                 " MiB, more than a sidecar holds; left as it is");
    packet.resize(static_cast<std::size_t>(info.st_size));
    std::size_t got = 0;
    while (got < packet.size()) {
        const ssize_t n = ::read(fd, packet.data() + got, packet.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw std::runtime_error(path + ": cannot be read: " + std::strerror(errno) + "; left as it is");
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    packet.resize(got);
    return true;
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
    std::call_once(initialized, [] {
        Exiv2::XmpParser::initialize();
        Exiv2::LogMsg::setHandler(keep_exiv2_message);
    });
    const std::string path = xmp_sidecar_path(photo);
    exiv2_messages.clear();

    std::string packet;
    const bool exists = read_sidecar(path, packet);
    Exiv2::XmpData xmp;
    if (!packet.empty() && !is_xmp_packet(packet))
        throw std::runtime_error(path + ": holds no XMP packet; left as it is");
    if (!packet.empty() && Exiv2::XmpParser::decode(xmp, packet) != 0)
        throw std::runtime_error(path + ": holds no XMP that can be read" + exiv2_said() + "; left as it is");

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

    // Everything but the regions, in one pass (erasing them one by one
    // moves the rest of the list each time).
    Exiv2::XmpData kept;
    for (const Exiv2::Xmpdatum& datum : xmp)
        if (datum.key().compare(0, regions_key.size(), regions_key) != 0)
            kept.add(datum);
    xmp = std::move(kept);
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
        throw std::runtime_error(path + ": the XMP could not be made" + exiv2_said());
    try {
        output_file file(path, -1, false, output_target::regular_file);
        file.write(written);
        file.commit();
    } catch (const std::exception& e) {
        throw std::runtime_error(path + ": cannot be written: " + e.what());
    }
}

}  // namespace velmar
