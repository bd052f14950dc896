/*
 * Builds CSV rows by joining text, with the quoted path and the stamp fields made once and
 * repeated on every row of the image. The CSV reader keys records by the path field still quoted,
 * so csv_field must keep giving the same bytes for a path.
 */
#include "dataset_text.h"

#include <cstdio>

#include "detection/model_bank.h"

namespace velmar {

std::string csv_lines(const std::string& image_file, const file_stamp& stamp,
                      const std::string& search, const std::vector<face>& faces,
                      const std::vector<int>* persons)
{
    const std::string path = csv_field(image_file);
    const std::string stamp_fields =
        "," + std::to_string(stamp.size) + "," + mtime_text(stamp) + "," + search;
    // Six commas here and the one that opens stamp_fields enclose six empty face fields.
    if (faces.empty())
        return path + ",,,,,," + stamp_fields + (persons ? ",\n" : "\n");
    std::string lines;
    for (std::size_t i = 0; i < faces.size(); ++i) {
        const face& face = faces[i];
        // Four 64-bit edges need at most 80 characters and the commas 6, leaving 73 for the
        // confidence.
        char numbers[160];
        std::snprintf(numbers, sizeof(numbers), ",%ld,%ld,%ld,%ld,%.6f,", face.rect.left(),
                      face.rect.top(), face.rect.right(), face.rect.bottom(), face.confidence);
        lines += path + numbers + model_name(face.model) + stamp_fields;
        if (persons)
            lines += "," + ((*persons)[i] ? std::to_string((*persons)[i]) : std::string());
        lines += "\n";
    }
    return lines;
}

std::string csv_field(const std::string& field)
{
    if (field.find_first_of(",\"\r\n") == std::string::npos)
        return field;
    std::string quoted = "\"";
    for (const char c : field) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

}  // namespace velmar
