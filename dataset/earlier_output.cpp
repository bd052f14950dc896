#include "earlier_output.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <sys/stat.h>

#include "detection/model_bank.h"
#include "jsonl_dataset.h"
#include "output_file.h"
#include "xml_dataset.h"
#include "xml_merge.h"

namespace velmar {

namespace {

const char* format_name(output_format format)
{
    return format == output_format::xml ? "XML" : format == output_format::csv ? "CSV" : "JSON Lines";
}

[[noreturn]] void not_an_output(const std::string& name, const std::string& what, std::size_t at)
{
    throw std::runtime_error(name + ": not an output of velmar-find (" + what + " at byte " +
                             std::to_string(at) + ")");
}

// ensures: returns `text` split at every comma.
std::vector<std::string> split_commas(const std::string& text)
{
    std::vector<std::string> fields(1);
    for (const char c : text) {
        if (c == ',')
            fields.emplace_back();
        else
            fields.back() += c;
    }
    return fields;
}

// ensures: returns the end of the CSV field starting at text[at] (one past
//          its closing quote when quoted), or npos when a quoted field does
//          not close.
std::size_t csv_field_end(const std::string& text, std::size_t at)
{
    if (text[at] != '"')
        return text.find_first_of(",\"\n", at);
    for (std::size_t i = at + 1;; i += 2) {
        i = text.find('"', i);
        if (i == std::string::npos || i + 1 >= text.size() || text[i + 1] != '"')
            return i == std::string::npos ? i : i + 1;
    }
}

// Whether `text` is a whole decimal number as the writers print a box's
// edge (a sign only when negative, no leading zeros); sets `value`.
bool read_edge(const std::string& text, long& value)
{
    if (text.empty() || text.size() > 12)
        return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtol(text.c_str(), &end, 10);
    return errno == 0 && *end == '\0' && std::to_string(value) == text;
}

// Whether the face fields of a record are what the writers make of some
// face: edges of a box at least a pixel wide and high, a confidence that is
// a finite number at or above 0 with six decimals, and a model's name.
bool face_fields_written(const std::string& left, const std::string& top, const std::string& right,
                         const std::string& bottom, const std::string& confidence, const std::string& model)
{
    long l = 0, t = 0, r = 0, b = 0;
    if (!read_edge(left, l) || !read_edge(top, t) || !read_edge(right, r) || !read_edge(bottom, b) ||
        r < l || b < t)
        return false;
    char* end = nullptr;
    const double value = std::strtod(confidence.c_str(), &end);
    char printed[64];
    if (confidence.empty() || *end != '\0' || !std::isfinite(value) || value < 0 ||
        std::snprintf(printed, sizeof printed, "%.6f", value) <= 0 || confidence != printed)
        return false;
    for (unsigned long id = 0; id <= static_cast<unsigned long>(last_model); ++id)
        if (model == model_name(static_cast<model_id>(id)))
            return true;
    return false;
}

// Whether every line between an XML record's first and last is a box line
// as box_line writes it without a person (an output of a run without
// --people, whose records are reused).
bool xml_boxes_written(const std::string& block)
{
    std::istringstream lines(block);
    std::vector<std::string> all;
    for (std::string line; std::getline(lines, line);)
        all.push_back(line + "\n");
    box_lines_check boxes;
    for (std::size_t i = 1; i + 1 < all.size(); ++i)
        if (!boxes.take(all[i]) || all[i].find("<label>") != std::string::npos)
            return false;
    return boxes.complete();
}

// Whether the part of a JSON line after its mtime, `rest`, is what
// jsonl_image_line writes: the size, then each face's fields.
bool jsonl_faces_written(const std::string& rest)
{
    long width = 0, height = 0;
    int used = 0;
    if (std::sscanf(rest.c_str(), ",\"width\":%ld,\"height\":%ld,\"faces\":[%n", &width, &height, &used) != 2 ||
        used == 0 || width < 1 || height < 1 ||
        rest.compare(0, static_cast<std::size_t>(used), ",\"width\":" + std::to_string(width) + ",\"height\":" +
                                                         std::to_string(height) + ",\"faces\":[") != 0)
        return false;
    std::size_t at = static_cast<std::size_t>(used);
    for (bool first = true; rest.compare(at, 2, "]}") != 0; first = false) {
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
            for (int k = 0; k < 5; ++k) {
                long x = 0, y = 0;
                int used = 0;
                if (std::sscanf(rest.c_str() + at, k > 0 ? ",[%ld,%ld]%n" : "[%ld,%ld]%n", &x, &y, &used) != 2 ||
                    used == 0)
                    return false;
                const std::string point = (k > 0 ? ",[" : "[") + std::to_string(x) + "," + std::to_string(y) + "]";
                if (rest.compare(at, point.size(), point) != 0)
                    return false;
                at += point.size();
            }
            if (rest.compare(at++, 1, "]") != 0)
                return false;
        }
        if (rest.compare(at, 1, "}") != 0)
            return false;
        ++at;
    }
    return at + 2 == rest.size();
}

// How much of a file is read to tell whether it is an output at all, before
// the rest is read.
constexpr std::size_t opening_bytes = 1 << 20;

// throws: std::runtime_error when `opening`, the first bytes of the file
//         `name`, are not the start of an output of velmar-find: a NUL byte
//         (no output holds one), or a first complete line or header that
//         its format would not write.
void check_opening(const std::string& opening, const std::string& name)
{
    if (const std::size_t nul = opening.find('\0'); nul != std::string::npos)
        not_an_output(name, "a NUL byte", nul);
    const std::size_t last_line = opening.rfind('\n');
    earlier_output probe;
    probe.add(opening.substr(0, last_line == std::string::npos ? 0 : last_line + 1), name, true);
    if (opening.empty() || opening[0] != '<')
        return;
    const std::string header = dataset_header();
    const std::size_t compared = std::min(header.size(), opening.size());
    if (opening.compare(0, compared, header, 0, compared) != 0)
        not_an_output(name, "an XML opening other than a dataset's", 0);
}

}  // namespace

void earlier_output::add(const std::string& text, const std::string& name, bool journal)
{
    if (text.empty())
        return;
    const output_format format = text[0] == '<'   ? output_format::xml
                                 : text[0] == '{' ? output_format::jsonl
                                                  : output_format::csv;
    if (format_ && *format_ != format)
        throw std::runtime_error(name + ": " + format_name(format) + ", not " +
                                 format_name(*format_) + " as the output before it");
    format_ = format;
    if (format == output_format::xml)
        add_xml(text, name, journal);
    else if (format == output_format::csv)
        add_csv(text, name, journal);
    else
        add_jsonl(text, name, journal);
}

void earlier_output::add_xml(const std::string& text, const std::string& name, bool journal)
{
    std::string whole = text;
    if (journal) {
        // Up to the last complete image, closed as a whole dataset; a name
        // in the dataset holds no "<", so "</image>" ends an image block.
        const std::string header = dataset_header(), close = image_close_line();
        if (text.size() < header.size() && header.compare(0, text.size(), text) == 0)
            return;
        const std::size_t end = text.rfind(close);
        whole = (end == std::string::npos || end < header.size()
                     ? text.substr(0, header.size())
                     : text.substr(0, end + close.size())) +
                dataset_footer();
    }
    std::istringstream in(whole);
    dataset_reader reader(in, name);
    while (reader.next()) {
        // A record its writer would not have made is dropped: its photo
        // is searched again.
        if (reader.stamp().empty() || !xml_boxes_written(reader.block())) {
            records_.erase(reader.file());
            continue;
        }
        std::size_t lines = 0;
        for (const char c : reader.block())
            lines += c == '\n';
        records_[reader.file()] = {reader.stamp(), reader.block(), lines - 2};
    }
}

void earlier_output::add_csv(const std::string& text, const std::string& name, bool journal)
{
    // An image's rows follow each other: one per face, or one without face.
    std::string key;
    earlier_record record;
    bool written = true;  // every row of the record is one the writer makes
    const auto keep = [&] {
        if (!key.empty() && written)
            records_[key] = record;
        else if (!key.empty())
            records_.erase(key);
    };
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t field_end = csv_field_end(text, at);
        const std::size_t line_end =
            field_end == std::string::npos ? field_end : text.find('\n', field_end);
        if (line_end == std::string::npos) {
            if (journal)
                break;
            not_an_output(name, "a CSV row without its line end", at);
        }
        if (field_end == at || text[field_end] != ',')
            not_an_output(name, "a CSV row without its path", at);
        const std::vector<std::string> fields =
            split_commas(text.substr(field_end + 1, line_end - field_end - 1));
        // Rows of earlier versions end with the mtime, without the search;
        // those of a run that grouped people ("+people" searches) with the
        // person after it.
        std::string stamp;
        const bool person = fields.size() == 10 && fields[8].size() > 7 &&
                            fields[8].compare(fields[8].size() - 7, 7, "+people") == 0 &&
                            fields[9].find_first_not_of("0123456789") == std::string::npos;
        if ((fields.size() != 8 && fields.size() != 9 && !person) ||
            !read_stamp_fields(fields[6], fields[7], stamp) ||
            (fields.size() >= 9 && !add_search_field(fields[8], stamp)))
            not_an_output(name, "a CSV row without 10 fields ending with size, mtime and search", at);
        const bool face = !fields[0].empty();
        for (std::size_t i = 0; i < 6; ++i)
            if (fields[i].empty() == face)
                not_an_output(name, "a CSV row with only some face fields", at);
        std::string row_key = text.substr(at, field_end - at);
        std::string row = text.substr(at, line_end + 1 - at);
        const bool row_written =
            !face || face_fields_written(fields[0], fields[1], fields[2], fields[3], fields[4], fields[5]);
        if (face && row_key == key && record.faces > 0 && stamp == record.stamp) {
            record.text += row;
            ++record.faces;
            written = written && row_written;
        } else {
            keep();
            key = std::move(row_key);
            record = {stamp, std::move(row), face ? 1u : 0u};
            written = row_written;
        }
        at = line_end + 1;
    }
    // An image's rows may span several writes' worth of lines: the last
    // image of a journal may be cut at a line end, so it is searched again.
    if (!journal)
        keep();
}

void earlier_output::add_jsonl(const std::string& text, const std::string& name, bool journal)
{
    const std::string start = "{\"path\":\"", error_start = ",\"error\":",
                      size_start = ",\"size\":", mtime_start = ",\"mtime\":";
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t line_end = text.find('\n', at);
        if (line_end == std::string::npos) {
            if (journal)
                break;
            not_an_output(name, "a JSON line without its line end", at);
        }
        const std::string line = text.substr(at, line_end - at);
        if (line.compare(0, start.size(), start) != 0 || line.back() != '}')
            not_an_output(name, "a line that is no image object", at);
        std::size_t quote = start.size();
        while (quote < line.size() && line[quote] != '"')
            quote += line[quote] == '\\' ? 2 : 1;
        if (quote >= line.size())
            not_an_output(name, "a path that does not end", at);
        const std::string key = line.substr(start.size() - 1, quote + 2 - start.size());
        const std::size_t size_at = quote + 1 + size_start.size();
        const std::size_t size_end = line.find(',', size_at);
        const std::size_t mtime_at = size_end + mtime_start.size();
        const std::size_t mtime_end = line.find(',', mtime_at);
        // Lines of earlier versions have no search after the mtime.
        const std::string search_start = ",\"search\":\"";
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
        if (line.compare(quote + 1, error_start.size(), error_start) == 0) {
            records_.erase(key);
        } else if (line.compare(quote + 1, size_start.size(), size_start) != 0 ||
                   size_end == std::string::npos ||
                   line.compare(size_end, mtime_start.size(), mtime_start) != 0 ||
                   mtime_end == std::string::npos ||
                   !read_stamp_fields(line.substr(size_at, size_end - size_at),
                                      line.substr(mtime_at, mtime_end - mtime_at), stamp)) {
            not_an_output(name, "an image object without size and mtime", at);
        } else if ((rest_at != mtime_end && !add_search_field(search, stamp)) ||
                   !jsonl_faces_written(line.substr(rest_at))) {
            records_.erase(key);
        } else {
            std::size_t faces = 0;
            for (std::size_t i = line.find("{\"left\":"); i != std::string::npos;
                 i = line.find("{\"left\":", i + 1))
                ++faces;
            records_[key] = {stamp, line + "\n", faces};
        }
        at = line_end + 1;
    }
}

const earlier_record* earlier_output::find(const std::string& image_file, const file_stamp& stamp,
                                           const std::string& search) const
{
    if (!format_)
        return nullptr;
    const std::string key = *format_ == output_format::csv     ? csv_field(image_file)
                            : *format_ == output_format::jsonl ? json_string(image_file)
                                                               : image_file;
    const auto found = records_.find(key);
    return found != records_.end() && found->second.stamp == record_key(stamp, search) ? &found->second
                                                                                       : nullptr;
}

earlier_output read_earlier_output(const std::string& file)
{
    earlier_output earlier;
    bool found = false;
    for (const std::string& path : {file, journal_path(file)}) {
        struct stat status {};
        if (::stat(path.c_str(), &status) != 0) {
            if (errno == ENOENT)
                continue;
            throw std::runtime_error(path + ": cannot read: " + std::strerror(errno));
        }
        found = true;
        if (!S_ISREG(status.st_mode))
            throw std::runtime_error(path + ": not a regular file");
        errno = 0;
        std::ifstream in(path, std::ios::binary);
        // Told from its first bytes before the rest is read.
        std::string text(opening_bytes, '\0');
        in.read(&text[0], static_cast<std::streamsize>(text.size()));
        text.resize(static_cast<std::size_t>(in.gcount()));
        if (!in.is_open() || in.bad())
            throw std::runtime_error(path + ": cannot read: " + std::strerror(errno));
        check_opening(text, path);
        text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (in.bad())
            throw std::runtime_error(path + ": cannot read: " + std::strerror(errno));
        earlier.add(text, path, path != file);
    }
    if (!found)
        throw std::runtime_error(file + ": no such file, nor " + journal_path(file));
    return earlier;
}

}  // namespace velmar
