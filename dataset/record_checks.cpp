/*
 * Tells whether fields of an earlier output are spelled as the writers spell them. A number is
 * parsed, printed again and compared with its text, so one that merely parses is refused. The
 * splitting functions only find where fields end; they leave quotes in place.
 */
#include "record_checks.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "detection/model_bank.h"

namespace velmar {

namespace {

// Whether `text` is a whole decimal number as the writers print a box's
// edge (a sign only when negative, no leading zeros); sets `value`.
bool read_edge(const std::string& text, long& value)
{
    if (text.empty() || text.size() > 12)
        return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtol(text.c_str(), &end, 10);
    // Printing it again refuses what strtol lets through: "007" comes back as "7", and "+5" or "
    // 5" as "5".
    return errno == 0 && *end == '\0' && std::to_string(value) == text;
}

}  // namespace

[[noreturn]] void not_an_output(const std::string& name, const std::string& what, std::size_t at)
{
    throw std::runtime_error(name + ": not an output of velmar-find (" + what + " at byte " +
                             std::to_string(at) + ")");
}

std::vector<std::string> split_commas(const std::string& text)
{
    // Starting with one field makes empty text one empty field, and "a,,b" three.
    std::vector<std::string> fields(1);
    for (const char c : text) {
        if (c == ',')
            fields.emplace_back();
        else
            fields.back() += c;
    }
    return fields;
}

std::size_t csv_field_end(const std::string& text, std::size_t at)
{
    if (text[at] != '"')
        return text.find_first_of(",\"\n", at);
    // A doubled quote is data, so the search resumes after the pair: in "a""b" the quotes at 2 and
    // 3 are skipped and the one at 5 closes, giving 6.
    for (std::size_t i = at + 1;; i += 2) {
        i = text.find('"', i);
        if (i == std::string::npos || i + 1 >= text.size() || text[i + 1] != '"')
            return i == std::string::npos ? i : i + 1;
    }
}

bool face_fields_written(const std::string& left, const std::string& top, const std::string& right,
                         const std::string& bottom, const std::string& confidence, const std::string& model)
{
    long l = 0, t = 0, r = 0, b = 0;
    // Edges are inclusive, so right may equal left: that box is one pixel wide.
    if (!read_edge(left, l) || !read_edge(top, t) || !read_edge(right, r) || !read_edge(bottom, b) ||
        r < l || b < t)
        return false;
    char* end = nullptr;
    const double value = std::strtod(confidence.c_str(), &end);
    char printed[64];
    // "0.5" is refused, since it prints as "0.500000".
    if (confidence.empty() || *end != '\0' || !std::isfinite(value) || value < 0 ||
        std::snprintf(printed, sizeof printed, "%.6f", value) <= 0 || confidence != printed)
        return false;
    for (unsigned long id = 0; id <= static_cast<unsigned long>(last_model); ++id)
        if (model == model_name(static_cast<model_id>(id)))
            return true;
    return false;
}

}  // namespace velmar
