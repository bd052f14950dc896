// The JSON Lines format: one object per image, skipped ones included
// (jsonl_dataset.h).
#include "output_formats.h"

#include <cstdio>
#include <vector>

#include "jsonl_dataset.h"
#include "record_checks.h"

namespace velmar {

namespace {

// Whether the part of a JSON line after its mtime, `rest`, is what
// jsonl_image_line writes: the size, then each face's fields.
bool jsonl_faces_written(const std::string& rest)
{
    long width = 0, height = 0;
    int used = 0;
    // sscanf does not count %n in its result, so used staying 0 is what shows that the text after
    // the height did not match. The numbers are then written out again and compared, because %ld
    // also takes forms such as "+640", " 640" or "0640" that jsonl_image_line never writes.
    if (std::sscanf(rest.c_str(), ",\"width\":%ld,\"height\":%ld,\"faces\":[%n", &width, &height, &used) != 2 ||
        used == 0 || width < 1 || height < 1 ||
        rest.compare(0, static_cast<std::size_t>(used), ",\"width\":" + std::to_string(width) + ",\"height\":" +
                                                         std::to_string(height) + ",\"faces\":[") != 0)
        return false;
    std::size_t at = static_cast<std::size_t>(used);
    // An image without faces has "]}" right here, so the loop body never runs. In every pass at
    // stays within rest or at its end, which compare accepts; beyond the end it would throw
    // std::out_of_range.
    for (bool first = true; rest.compare(at, 2, "]}") != 0; first = false) {
        // The comma is stepped over only from the second face on; for the first, the short circuit
        // leaves at unchanged.
        if (!first && rest.compare(at++, 1, ",") != 0)
            return false;
        // {"left":L,"top":T,"right":R,"bottom":B,"confidence":C,"model":"M"}
        const std::string keys[] = {"{\"left\":", ",\"top\":", ",\"right\":", ",\"bottom\":",
                                    ",\"confidence\":", ",\"model\":\""};
        std::string values[6];
        for (int k = 0; k < 6; ++k) {
            if (rest.compare(at, keys[k].size(), keys[k]) != 0)
                return false;
            at += keys[k].size();
            // The first five values end at the comma that opens the next key, which is left in
            // place for the next comparison. The model, a string, ends at its closing quote.
            const std::size_t end = rest.find_first_of(k == 5 ? "\"" : ",", at);
            if (end == std::string::npos)
                return false;
            values[k] = rest.substr(at, end - at);
            at = end;
        }
        if (rest.compare(at, 1, "\"") != 0 ||
            !face_fields_written(values[0], values[1], values[2], values[3], values[4], values[5]))
            return false;
        ++at;
        // The five points of the engines that give them.
        const std::string points = ",\"points\":[";
        if (rest.compare(at, points.size(), points) == 0) {
            std::string written = points;
            at += points.size();
            // Exactly five points are accepted: the closing bracket is expected straight after the
            // fifth, and a shorter list fails in sscanf.
            for (int k = 0; k < 5; ++k) {
                long x = 0, y = 0;
                int used = 0;
                if (std::sscanf(rest.c_str() + at, k > 0 ? ",[%ld,%ld]%n" : "[%ld,%ld]%n", &x, &y, &used) != 2 ||
                    used == 0)
                    return false;
                // Rebuilt and compared for the same reason as the width and height: "[ 12,7]"
                // scans as 12 and 7 but differs from "[12,7]".
                const std::string point = (k > 0 ? ",[" : "[") + std::to_string(x) + "," + std::to_string(y) + "]";
                if (rest.compare(at, point.size(), point) != 0)
                    return false;
                at += point.size();
            }
            if (rest.compare(at++, 1, "]") != 0)
                return false;
        }
        // The face must close here, so one that carries a "person" field makes the whole line
        // count as not written this way, and read() then drops its record.
        if (rest.compare(at, 1, "}") != 0)
            return false;
        ++at;
    }
    // Nothing may follow the closing "]}"; read() has already taken off the line feed.
    return at + 2 == rest.size();
}

// Joins the line builders of jsonl_dataset.h to the common format interface, and reads such lines
// back for a later run. It has no data members, so one const object can serve all callers.
class jsonl_format final : public dataset_format {
public:
    const char* option() const override { return "jsonl"; }
    const char* name() const override { return "JSON Lines"; }
    bool names(const std::string& path) const override
    {
        return name_ends_with(path, ".jsonl") || name_ends_with(path, ".ndjson");
    }
    // For an empty text, text[0] is the terminating NUL, so the answer is false.
    bool begins(const std::string& text) const override { return text[0] == '{'; }

    std::string image_record(const std::string& image_file, const file_stamp& stamp, const std::string& search,
                             const std::vector<face>& faces, image_extent size,
                             const std::vector<int>* persons) const override
    {
        return jsonl_image_line(image_file, stamp, search, size.width, size.height, faces, persons);
    }
    std::string skipped(const std::string& image_file, const std::string& reason) const override
    {
        return jsonl_error_line(image_file, reason);
    }

    void read(const std::string& text, const std::string& name, bool journal, earlier_records& records) const override;
    // The same quoted form that read() cuts out of a line, so a lookup by file name matches
    // without unescaping the stored paths.
    std::string key(const std::string& image_file) const override { return json_string(image_file); }
};

// Takes one line at a time and locates its fields by position. A line that is no image object at
// all, or lacks a readable size and mtime, stops the reading through not_an_output. One whose
// search or faces are not as written only loses its record, so that image is searched again.
void jsonl_format::read(const std::string& text, const std::string& name, bool journal,
                        earlier_records& records) const
{
    const std::string start = "{\"path\":\"", error_start = ",\"error\":",
                      size_start = ",\"size\":", mtime_start = ",\"mtime\":";
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t line_end = text.find('\n', at);
        if (line_end == std::string::npos) {
            // A journal may end in the middle of a record; the lines before it are kept.
            if (journal)
                break;
            not_an_output(name, "a JSON line without its line end", at);
        }
        const std::string line = text.substr(at, line_end - at);
        if (line.compare(0, start.size(), start) != 0 || line.back() != '}')
            not_an_output(name, "a line that is no image object", at);
        std::size_t quote = start.size();
        // A backslash skips the character after it, so an escaped quote does not end the path. A
        // backslash at the very end carries quote past the line, which the next test catches.
        while (quote < line.size() && line[quote] != '"')
            quote += line[quote] == '\\' ? 2 : 1;
        if (quote >= line.size())
            not_an_output(name, "a path that does not end", at);
        // Keeps both quotes. In {"path":"a.jpg", start is 9 characters long and the closing quote
        // is at 14, so 7 characters are taken from 8: "a.jpg" with its quotes.
        const std::string key = line.substr(start.size() - 1, quote + 2 - start.size());
        const std::size_t size_at = quote + 1 + size_start.size();
        // These positions are found before it is known what follows the path, and mean nothing for
        // an error line. When size_end is npos, mtime_at wraps round to a small number; the chain
        // of tests below therefore checks size_end before anything that relies on it.
        const std::size_t size_end = line.find(',', size_at);
        const std::size_t mtime_at = size_end + mtime_start.size();
        const std::size_t mtime_end = line.find(',', mtime_at);
        // Lines of earlier versions have no search after the mtime.
        const std::string search_start = ",\"search\":\"";
        // Stays at the mtime's end unless a complete search field follows. With an unclosed one,
        // the rest still starts with ",\"search\"" and jsonl_faces_written refuses it.
        std::size_t rest_at = mtime_end;
        std::string search;
        if (mtime_end != std::string::npos && line.compare(mtime_end, search_start.size(), search_start) == 0) {
            const std::size_t search_end = line.find('"', mtime_end + search_start.size());
            if (search_end != std::string::npos) {
                search = line.substr(mtime_end + search_start.size(),
                                     search_end - mtime_end - search_start.size());
                rest_at = search_end + 1;
            }
        }
        std::string stamp;
        // Must come first, as an error line has no size or mtime and would otherwise be refused as
        // malformed.
        if (line.compare(quote + 1, error_start.size(), error_start) == 0) {
            records.erase(key);
        } else if (line.compare(quote + 1, size_start.size(), size_start) != 0 ||
                   size_end == std::string::npos ||
                   line.compare(size_end, mtime_start.size(), mtime_start) != 0 ||
                   mtime_end == std::string::npos ||
                   !read_stamp_fields(line.substr(size_at, size_end - size_at),
                                      line.substr(mtime_at, mtime_end - mtime_at), stamp)) {
            not_an_output(name, "an image object without size and mtime", at);
        } else if ((rest_at != mtime_end && !add_search_field(search, stamp)) ||
                   !jsonl_faces_written(line.substr(rest_at))) {
            // Also drops a record that an earlier line or text gave for the same path, so an older
            // result is not reused in its place.
            records.erase(key);
        } else {
            std::size_t faces = 0;
            // A path cannot add to this count: json_string escapes its quotes, so the same
            // characters in a name appear as {\"left\": and do not match.
            for (std::size_t i = line.find("{\"left\":"); i != std::string::npos;
                 i = line.find("{\"left\":", i + 1))
                ++faces;
            // The line feed cut off above is put back, so the stored text is a whole record again.
            // A later line for the same path replaces this one.
            records[key] = {stamp, line + "\n", faces};
        }
        at = line_end + 1;
    }
}

}  // namespace

const dataset_format& jsonl_output_format()
{
    // One object for the whole program: earlier_output::add compares formats by address, so a new
    // object per call would make two JSON Lines texts look like different formats.
    static const jsonl_format format;
    return format;
}

}  // namespace velmar
