/*
 * Builds the lines of the JSON Lines output as strings and writes nothing itself. Both line
 * builders pass their string values through json_string, which walks the bytes and asks
 * utf8_sequence at each step whether a whole sequence can be copied or one byte must be escaped.
 * No state is kept between calls. Earlier lines are read back literally, field by field in this
 * order, so a change of order or number format here needs the same change in the reader in
 * jsonl_format.cpp.
 */
#include "jsonl_dataset.h"

#include <cmath>

#include <cstdio>

#include "detection/model_bank.h"

namespace velmar {

namespace {

// ensures: returns the length of the valid UTF-8 sequence that starts at
//          text[at] (1 to 4; no overlong forms, surrogates or values above
//          U+10FFFF), or 0 when none starts there.
std::size_t utf8_sequence(const std::string& text, std::size_t at)
{
    // Unsigned, because a plain char may be signed and bytes from 0x80 up would then compare as
    // negative.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80)
        return 1;
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // After 0xE0 a second byte below 0xA0 would be an overlong form; after 0xED one above 0x9F
        // would be a surrogate.
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        // After 0xF4 a second byte above 0x8F would pass U+10FFFF.
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else
        return 0;
    // The length is tested first, so a sequence cut off by the end of the text is never read past
    // it.
    if (at + length > text.size() || byte(at + 1) < low || byte(at + 1) > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF)
            return 0;
    return length;
}

}  // namespace

std::string json_string(const std::string& text)
{
    std::string quoted = "\"";
    for (std::size_t at = 0; at < text.size();) {
        const auto byte = static_cast<unsigned char>(text[at]);
        const std::size_t length = utf8_sequence(text, at);
        // Tested before the copying branch, since both characters are valid one-byte sequences and
        // would be copied bare there.
        if (byte == '"' || byte == '\\') {
            quoted += '\\';
            quoted += text[at++];
        } else if (length == 0 || byte < 0x20 || byte == 0x7F) {
            char code[8];
            std::snprintf(code, sizeof code, "\\u%04X", byte);
            quoted += code;
            ++at;
        } else {
            quoted.append(text, at, length);
            at += length;
        }
    }
    return quoted + "\"";
}

std::string jsonl_image_line(const std::string& image_file, const file_stamp& stamp,
                             const std::string& search, long width, long height,
                             const std::vector<face>& faces, const std::vector<int>* persons)
{
    std::string line = "{\"path\":" + json_string(image_file) +
                       ",\"size\":" + std::to_string(stamp.size) +
                       ",\"mtime\":" + mtime_text(stamp) +
                       ",\"search\":" + json_string(search) +
                       ",\"width\":" + std::to_string(width) +
                       ",\"height\":" + std::to_string(height) + ",\"faces\":[";
    for (std::size_t i = 0; i < faces.size(); ++i) {
        const face& f = faces[i];
        char numbers[200];
        std::snprintf(numbers, sizeof numbers,
                      "{\"left\":%ld,\"top\":%ld,\"right\":%ld,\"bottom\":%ld,\"confidence\":%.6f,"
                      "\"model\":",
                      f.rect.left(), f.rect.top(), f.rect.right(), f.rect.bottom(), f.confidence);
        line += (i > 0 ? "," : "") + std::string(numbers) + json_string(model_name(f.model));
        if (!f.points.empty()) {
            line += ",\"points\":[";
            for (std::size_t k = 0; k < f.points.size(); ++k) {
                char point[64];
                std::snprintf(point, sizeof point, "%s[%ld,%ld]", k > 0 ? "," : "", std::lround(f.points[k].x()),
                              std::lround(f.points[k].y()));
                line += point;
            }
            line += "]";
        }
        // Indexed in step with faces; person 0 becomes null.
        if (persons)
            line += ",\"person\":" + ((*persons)[i] ? std::to_string((*persons)[i]) : std::string("null"));
        line += "}";
    }
    return line + "]}\n";
}

std::string jsonl_error_line(const std::string& image_file, const std::string& reason)
{
    return "{\"path\":" + json_string(image_file) + ",\"error\":" + json_string(reason) + "}\n";
}

}  // namespace velmar
