/*
 * Collects the results of a run as JSON text and turns them into a page that a browser opens from
 * disk. contact_sheet_problem belongs before the work, as it also creates the folders that the
 * thumbnails and the page go into. Each add_photo or add_skipped call appends one finished entry
 * to photos_, so the order of calls is the order of the photos; page() wraps those entries with
 * the model names and the people flag, and write() stores the result. Thumbnails are written apart
 * from the sheet and meet their entries only through thumbnail_name.
 */
#include "contact_sheet.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "dataset/jsonl_dataset.h"
#include "detection/model_bank.h"
#include "imageio/thumbnail_sink.h"
#include "folder_file.h"

namespace velmar::find {

std::string contact_sheet_problem(const std::string& folder)
{
    for (const std::string& path : {folder, folder + "/thumbs"}) {
        std::error_code error;
        std::filesystem::create_directories(path, error);
        std::string reason = error ? path + ": " + error.message() : unwritable_reason(path);
        if (!reason.empty())
            return "the contact sheet's folder cannot be written: " + reason;
    }
    // The page replaces a file at the end of the run; anything else in its
    // place would fail only then, after all the work.
    const std::string page = folder + "/index.html";
    // symlink_status looks at the link itself, so a link passes even when its target is a folder
    // or is gone.
    std::error_code error;
    const auto status = std::filesystem::symlink_status(page, error);
    if (!error && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status) &&
        !std::filesystem::is_symlink(status))
        return "the contact sheet cannot be written: " + page + " is not a file";
    return {};
}

std::string thumbnail_name(const std::string& image_file)
{
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : image_file) {
        // Without the cast, a byte such as 0xC3 would be sign-extended where char is signed and
        // change the upper bits, giving other names on other platforms.
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    char name[24];
    std::snprintf(name, sizeof name, "%016llx.jpg", static_cast<unsigned long long>(hash));
    return name;
}

void write_thumbnail(const dlib::array2d<dlib::rgb_pixel>& thumbnail, const std::string& folder,
                     const std::string& image_file)
{
    write_jpeg(thumbnail, folder + "/thumbs", thumbnail_name(image_file));
}

std::string file_url(const std::string& path)
{
    std::error_code error;
    std::string absolute = std::filesystem::absolute(path, error).string();
    if (error)
        absolute = path;
    std::string url = "file://";
    for (const char c : absolute) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
            (byte >= '0' && byte <= '9') || std::string("-._~/").find(c) != std::string::npos) {
            url += c;
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", byte);
            url += escaped;
        }
    }
    return url;
}

void contact_sheet::add_photo(const std::string& image_file, long width, long height,
                              const std::vector<velmar::face>& faces, const std::vector<int>* persons)
{
    // One call with persons turns the flag on for the whole sheet; faces from calls without
    // persons get 0.
    people_ = people_ || persons;
    const thumbnail_size thumb = thumbnail_extent(width, height, thumbnail_side);
    std::string entry = "[" + json_string(image_file) + "," + json_string(file_url(image_file)) +
                        "," + std::to_string(width) + "," + std::to_string(height) + ",\"" +
                        thumbnail_name(image_file) + "\"," + std::to_string(thumb.width) + "," +
                        std::to_string(thumb.height) + ",[";
    for (std::size_t i = 0; i < faces.size(); ++i) {
        const std::string model = velmar::model_name(faces[i].model);
        // Indices follow first use over the whole sheet: faces of models A, B, A get 0, 1, 0, and
        // models_ holds A, B.
        auto known = model_index_.find(model);
        if (known == model_index_.end()) {
            known = model_index_.emplace(model, models_.size()).first;
            models_.push_back(model);
        }
        const dlib::rectangle& r = faces[i].rect;
        char numbers[160];
        std::snprintf(numbers, sizeof numbers, "[%ld,%ld,%ld,%ld,%.3f,%zu,%d]", r.left(), r.top(),
                      r.right(), r.bottom(), faces[i].confidence, known->second,
                      persons ? (*persons)[i] : 0);
        entry += (i > 0 ? "," : "") + std::string(numbers);
    }
    // The first bracket closes the list of faces, the second the entry.
    photos_ += (photos_.empty() ? "" : ",\n") + entry + "]]";
}

// The page's script tells a skipped photo by its length of three elements, against eight for a
// processed one, so neither entry may change its length alone.
void contact_sheet::add_skipped(const std::string& image_file, const std::string& reason)
{
    photos_ += (photos_.empty() ? "" : ",\n") + std::string("[") + json_string(image_file) + "," +
               json_string(file_url(image_file)) + "," + json_string(reason) + "]";
}

std::string contact_sheet::page() const
{
    std::string data = "{\"models\":[";
    for (std::size_t i = 0; i < models_.size(); ++i)
        data += (i > 0 ? "," : "") + json_string(models_[i]);
    data += std::string("],\"people\":") + (people_ ? "true" : "false") + ",\"photos\":[\n" + photos_ + "]}";
    // "<" appears in strings only: as \u003c it can neither end the script
    // nor open a comment.
    std::string safe;
    safe.reserve(data.size());
    for (const char c : data) {
        if (c == '<')
            safe += "\\u003c";
        else
            safe += c;
    }
    return contact_sheet_html(safe);
}

void contact_sheet::write(const std::string& folder) const
{
    velmar::atomic_file file(folder + "/index.html");
    file.write(page());
    file.commit();
}

}  // namespace velmar::find
