/*
 * Chooses between XML and CSV for the pieces of a run's output, so a caller can stream either
 * format with the same three calls. XML names must satisfy xml_can_carry beforehand, as nothing
 * here checks it.
 */
#include "dataset_text.h"

#include "app/export/xml_dataset.h"

namespace velmar::find {

std::string dataset_begin(output_format format)
{
    return format == output_format::xml ? velmar::dataset_header() : std::string();
}

std::string dataset_image(output_format format, const std::string& image_file,
                          const std::vector<dlib::rectangle>& boxes)
{
    return format == output_format::xml ? velmar::image_lines(image_file, boxes)
                                        : csv_lines(image_file, boxes);
}

std::string dataset_end(output_format format)
{
    return format == output_format::xml ? velmar::dataset_footer() : std::string();
}

std::string csv_lines(const std::string& image_file,
                      const std::vector<dlib::rectangle>& boxes)
{
    // The name is the same for all faces of the image, so it is quoted once, before the loop.
    const std::string path = csv_field(image_file);
    std::string lines;
    for (const auto& box : boxes)
        lines += path + "," + std::to_string(box.left()) + "," + std::to_string(box.top()) +
                 "," + std::to_string(box.right()) + "," + std::to_string(box.bottom()) + "\n";
    return lines;
}

std::string csv_field(const std::string& field)
{
    if (field.find_first_of(",\"\r\n") == std::string::npos)
        return field;
    std::string quoted = "\"";
    for (const char c : field) {
        // Doubling tells a quote in the field from the closing one: a"b,c becomes "a""b,c".
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

}  // namespace velmar::find
