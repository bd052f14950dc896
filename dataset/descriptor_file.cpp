#include "descriptor_file.h"

#include "output_file.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <sys/stat.h>

#include <zlib.h>

namespace velmar {

namespace {

const std::string first_line = "velmar-descriptors 2\n";
// The layout of earlier releases: the same records without their CRC-32.
const std::string first_line_1 = "velmar-descriptors 1\n";

template <typename T>
void put(std::string& out, T value)
{
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

void put_text(std::string& out, const std::string& text)
{
    put(out, static_cast<std::uint32_t>(text.size()));
    out += text;
}

// Reads the file's values in order; every read past its end is refused.
class reader {
public:
    reader(const std::string& bytes, const std::string& path) : bytes_(bytes), path_(path) {}

    bool done() const { return at_ == bytes_.size(); }

    template <typename T>
    T get()
    {
        T value;
        need(sizeof value);
        std::memcpy(&value, bytes_.data() + at_, sizeof value);
        at_ += sizeof value;
        return value;
    }

    std::string text()
    {
        const std::uint32_t n = get<std::uint32_t>();
        need(n);
        std::string s = bytes_.substr(at_, n);
        at_ += n;
        return s;
    }

    void skip(std::size_t n)
    {
        need(n);
        at_ += n;
    }

    void need(std::size_t n) const
    {
        if (bytes_.size() - at_ < n)
            fail("cut short");
    }

    [[noreturn]] void fail(const std::string& what) const
    {
        throw std::runtime_error(path_ + ": not a descriptor file of velmar-find: " + what +
                                 "; remove it, and the update searches those photos again");
    }

    std::size_t at() const { return at_; }

    // ensures: returns the CRC-32 of the bytes from `start` to here.
    std::uint32_t crc_since(std::size_t start) const
    {
        return static_cast<std::uint32_t>(
            ::crc32(0L, reinterpret_cast<const Bytef*>(bytes_.data() + start), static_cast<uInt>(at_ - start)));
    }

private:
    const std::string& bytes_;
    const std::string& path_;
    std::size_t at_ = 0;
};

// A face's bytes: its box, confidence and model (41 bytes), and its descriptor.
constexpr std::size_t face_bytes = 4 * 8 + 8 + 1 + sizeof(float) * descriptor_length;

// Steps over one photo's record without looking into it (a journal's last
// record is tried so before it is read: one cut short ends the journal,
// while a whole record that is wrong is still refused).
//   throws: std::runtime_error when the record is cut short.
void skip_record(reader& r, bool with_crc)
{
    r.skip(r.get<std::uint32_t>());  // the path
    r.skip(r.get<std::uint32_t>());  // the record key
    r.skip(8 + 8 + 1);               // width, height, orientation
    r.skip(std::size_t{r.get<std::uint32_t>()} * face_bytes);
    if (with_crc)
        r.skip(4);
}

// The largest side of a photo a record may hold.
constexpr std::int64_t largest_side = std::int64_t{1} << 30;

// ensures: returns whether edges (left, top, right, bottom) are a box at
//          least a pixel wide and high whose edges lie within the photo's
//          width and height of its edges, as a face the finders give for a
//          photo of width x height does.
bool box_fits(const std::int64_t (&edges)[4], std::int64_t width, std::int64_t height)
{
    const auto within = [](std::int64_t v, std::int64_t side) { return v >= -side && v < 2 * side; };
    return within(edges[0], width) && within(edges[2], width) && within(edges[1], height) &&
           within(edges[3], height) && edges[2] >= edges[0] && edges[3] >= edges[1];
}

}  // namespace

std::string descriptor_file_path(const std::string& output)
{
    return output + ".descriptors";
}

std::string descriptor_file_header()
{
    return first_line;
}

std::string descriptor_record(const std::string& path, const described_photo& photo)
{
    std::string out;
    put_text(out, path);
    put_text(out, photo.key);
    put(out, static_cast<std::int64_t>(photo.width));
    put(out, static_cast<std::int64_t>(photo.height));
    put(out, static_cast<std::uint8_t>(photo.orientation));
    put(out, static_cast<std::uint32_t>(photo.faces.size()));
    for (std::size_t i = 0; i < photo.faces.size(); ++i) {
        const face& f = photo.faces[i];
        for (const long edge : {f.rect.left(), f.rect.top(), f.rect.right(), f.rect.bottom()})
            put(out, static_cast<std::int64_t>(edge));
        put(out, f.confidence);
        put(out, static_cast<std::uint8_t>(f.model));
        out.append(reinterpret_cast<const char*>(photo.descriptors[i].data()), sizeof(float) * descriptor_length);
    }
    put(out, static_cast<std::uint32_t>(
                 ::crc32(0L, reinterpret_cast<const Bytef*>(out.data()), static_cast<uInt>(out.size()))));
    return out;
}

std::unordered_map<std::string, described_photo> read_descriptors_beside(const std::string& output)
{
    const std::string file = descriptor_file_path(written_path(output));
    std::unordered_map<std::string, described_photo> photos = read_descriptor_file(file);
    for (auto& [path, photo] : read_descriptor_file(journal_path(file), true))
        photos[path] = std::move(photo);
    return photos;
}

std::unordered_map<std::string, described_photo> read_descriptor_file(const std::string& path, bool journal)
{
    std::unordered_map<std::string, described_photo> photos;
    struct stat info{};
    if (::stat(path.c_str(), &info) != 0) {
        if (errno == ENOENT)
            return photos;
        throw std::runtime_error(path + ": " + std::strerror(errno));
    }
    if (!S_ISREG(info.st_mode))
        throw std::runtime_error(path + ": not a regular file");
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof())
        throw std::runtime_error(path + ": cannot be read");
    if (journal && bytes.empty())
        return photos;
    reader r(bytes, path);
    r.need(first_line.size());
    const bool with_crc = bytes.compare(0, first_line.size(), first_line) == 0;
    if (!with_crc && bytes.compare(0, first_line_1.size(), first_line_1) != 0)
        r.fail("another first line");
    r.skip(first_line.size());
    while (!r.done()) {
        // A journal's last record may be cut short by the end of its run.
        if (journal) {
            try {
                reader probe = r;
                skip_record(probe, with_crc);
            } catch (const std::runtime_error&) {
                break;
            }
        }
        const std::size_t start = r.at();
        const std::string photo_path = r.text();
        described_photo photo;
        photo.key = r.text();
        const std::int64_t width = r.get<std::int64_t>(), height = r.get<std::int64_t>();
        if (width < 1 || height < 1 || width > largest_side || height > largest_side)
            r.fail("a photo size that is none");
        photo.width = static_cast<long>(width);
        photo.height = static_cast<long>(height);
        photo.orientation = r.get<std::uint8_t>();
        if (photo.orientation < 1 || photo.orientation > 8)
            r.fail("an orientation that is none");
        const std::uint32_t faces = r.get<std::uint32_t>();
        // A count the rest of the file cannot hold is refused before
        // anything is allocated.
        r.need(std::size_t{faces} * face_bytes);
        for (std::uint32_t k = 0; k < faces; ++k) {
            std::int64_t edges[4];
            for (auto& edge : edges)
                edge = r.get<std::int64_t>();
            const double confidence = r.get<double>();
            const std::uint8_t model = r.get<std::uint8_t>();
            if (model > static_cast<std::uint8_t>(last_model))
                r.fail("a face of no model");
            if (!std::isfinite(confidence) || confidence < 0 || confidence > max_confidence)
                r.fail("a confidence that is none");
            if (!box_fits(edges, width, height))
                r.fail("a box that is none of its photo");
            face_descriptor d;
            for (float& v : d) {
                v = r.get<float>();
                if (!std::isfinite(v) || std::fabs(v) > 100)
                    r.fail("a descriptor that is none");
            }
            photo.faces.push_back({dlib::rectangle(edges[0], edges[1], edges[2], edges[3]), confidence,
                                   static_cast<model_id>(model)});
            photo.descriptors.push_back(d);
        }
        if (with_crc) {
            const std::uint32_t crc = r.crc_since(start);
            if (r.get<std::uint32_t>() != crc)
                r.fail("a record whose CRC-32 differs (damaged)");
        }
        photos[photo_path] = std::move(photo);
    }
    return photos;
}

}  // namespace velmar
