#include "dataset_text.h"

#include <cctype>
#include <cstdio>

#include "jsonl_dataset.h"
#include "xml_dataset.h"

namespace velmar {

std::string dataset_begin(output_format format)
{
    return format == output_format::xml ? dataset_header() : std::string();
}

std::string dataset_image(output_format format, const std::string& image_file,
                          const file_stamp& stamp, const std::string& search,
                          const std::vector<face>& faces, image_extent size,
                          const std::vector<int>* persons)
{
    if (format == output_format::csv)
        return csv_lines(image_file, stamp, search, faces, persons);
    if (format == output_format::jsonl)
        return jsonl_image_line(image_file, stamp, search, size.width, size.height, faces, persons);
    std::vector<dlib::rectangle> boxes;
    std::vector<std::vector<dlib::dpoint>> points;
    for (const auto& face : faces) {
        boxes.push_back(face.rect);
        points.push_back(face.points);
    }
    return image_lines(image_file, boxes, points, &stamp, search, persons);
}

std::string dataset_name_problem(output_format format, const std::string& image_file)
{
    return format == output_format::xml ? xml_name_problem(image_file) : std::string();
}

std::string dataset_skipped(output_format format, const std::string& image_file,
                            const std::string& reason)
{
    return format == output_format::jsonl ? jsonl_error_line(image_file, reason) : std::string();
}

std::string dataset_end(output_format format)
{
    return format == output_format::xml ? dataset_footer() : std::string();
}

std::string csv_lines(const std::string& image_file, const file_stamp& stamp,
                      const std::string& search, const std::vector<face>& faces,
                      const std::vector<int>* persons)
{
    const std::string path = csv_field(image_file);
    const std::string stamp_fields =
        "," + std::to_string(stamp.size) + "," + mtime_text(stamp) + "," + search;
    if (faces.empty())
        return path + ",,,,,," + stamp_fields + (persons ? ",\n" : "\n");
    std::string lines;
    for (std::size_t i = 0; i < faces.size(); ++i) {
        const face& face = faces[i];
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

output_format format_of_name(const std::string& path)
{
    const auto ends_with = [&](const std::string& end) {
        if (path.size() < end.size())
            return false;
        for (std::size_t i = 0; i < end.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(path[path.size() - end.size() + i])) != end[i])
                return false;
        return true;
    };
    if (ends_with(".csv"))
        return output_format::csv;
    if (ends_with(".jsonl") || ends_with(".ndjson"))
        return output_format::jsonl;
    return output_format::xml;
}

}  // namespace velmar
