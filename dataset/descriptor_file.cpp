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

namespace velmar {

namespace {

const std::string first_line = "velmar-descriptors 1\n";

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
        throw std::runtime_error(path_ + ": not a descriptor file of velmar-find: " + what);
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
void skip_record(reader& r)
{
    r.skip(r.get<std::uint32_t>());  // the path
    r.skip(r.get<std::uint32_t>());  // the record key
    r.skip(8 + 8 + 1);               // width, height, orientation
    r.skip(std::size_t{r.get<std::uint32_t>()} * face_bytes);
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
    if (bytes.compare(0, first_line.size(), first_line) != 0)
        r.fail("another first line");
    r.skip(first_line.size());
    while (!r.done()) {
        // A journal's last record may be cut short by the end of its run.
        if (journal) {
            try {
                reader probe = r;
                skip_record(probe);
            } catch (const std::runtime_error&) {
                break;
            }
        }
        const std::string photo_path = r.text();
        described_photo photo;
        photo.key = r.text();
        photo.width = static_cast<long>(r.get<std::int64_t>());
        photo.height = static_cast<long>(r.get<std::int64_t>());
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
            if (model > static_cast<std::uint8_t>(model_id::neural))
                r.fail("a face of no model");
            if (!std::isfinite(confidence))
                r.fail("a confidence that is not a number");
            face_descriptor d;
            for (float& v : d) {
                v = r.get<float>();
                if (!std::isfinite(v))
                    r.fail("a descriptor that is not a number");
            }
            photo.faces.push_back({dlib::rectangle(edges[0], edges[1], edges[2], edges[3]), confidence,
                                   static_cast<model_id>(model)});
            photo.descriptors.push_back(d);
        }
        photos[photo_path] = std::move(photo);
    }
    return photos;
}

}  // namespace velmar
