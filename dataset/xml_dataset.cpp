/*
 * Builds the text of an XML dataset and recognises box lines it has built. An output is the
 * header, then for each image an open line, its boxes and a close line, then the footer. Names go
 * in unescaped, so xml_name_problem() must have passed a name before image_open_line() gets it.
 * The checks parse a line, build it again with the same writers and compare, so a writer's format
 * and the pattern that scans it must change together.
 */
#include "xml_dataset.h"

#include <cmath>
#include <cstdio>

#include "output_file.h"

namespace velmar {

std::string dataset_header()
{
    return "<?xml version = '1.0' encoding = 'ISO-8859-1'?>\n"
           "<?xml-stylesheet type = 'text/xsl' href = 'image_metadata_stylesheet.xsl'?>\n"
           "<dataset>\n"
           "<name>Velmar face finder dataset</name>\n"
           "<comment>Created by Velmar face finder</comment>\n"
           "<images>\n";
}

std::string xml_name_problem(const std::string& image_file)
{
    const std::string refused = "the XML dataset cannot hold this file name";
    // The name stands in a quoted attribute, so one kind of quote must be free to enclose it.
    if (image_file.find('\'') != std::string::npos && image_file.find('"') != std::string::npos)
        return refused + " (it has both kinds of quotes)";
    for (const char c : image_file) {
        // Where char is signed, bytes from 0x80 up are negative and would pass for control bytes
        // without the cast.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '&' || c == '<' || c == '>')
            return refused + " (it has " + c + ")";
        if (byte < 0x20) {
            char code[8];
            std::snprintf(code, sizeof code, "0x%02X", byte);
            return refused + " (it has the control byte " + code + ")";
        }
    }
    return {};
}

bool xml_can_carry(const std::string& image_file)
{
    return xml_name_problem(image_file).empty();
}

char image_file_quote(const std::string& image_file)
{
    // A name such as it's.jpg is enclosed in double quotes, any without an apostrophe in single
    // ones.
    return image_file.find('\'') == std::string::npos ? '\'' : '"';
}

// Without a stamp `search` is left out too, as both are written by stamp_attributes().
std::string image_open_line(const std::string& image_file, const file_stamp* stamp,
                            const std::string& search)
{
    const char quote = image_file_quote(image_file);
    return image_line_start + (quote + image_file + quote) +
           (stamp ? stamp_attributes(*stamp, search) : std::string()) + ">\n";
}

std::string stamp_attributes(const file_stamp& stamp, const std::string& search)
{
    return " size='" + std::to_string(stamp.size) + "' mtime='" + mtime_text(stamp) + "'" +
           (search.empty() ? std::string() : " search='" + search + "'");
}

std::string box_line(const dlib::rectangle& box)
{
    char line[160];
    // dlib's edges are inclusive: left 10 and right 19 give width 10.
    std::snprintf(line, sizeof(line), "<box top='%ld' left='%ld' width='%lu' height='%lu'/>\n",
                  box.top(), box.left(), box.width(), box.height());
    return line;
}

std::string box_line(const dlib::rectangle& box, int person)
{
    if (person == 0)
        return box_line(box);
    std::string line = box_line(box);
    // These three bytes must stay the end of what box_line() writes, or the label lands in the
    // wrong place.
    line.erase(line.size() - 3);  // "/>" and the line feed
    return line + "><label>person " + std::to_string(person) + "</label></box>\n";
}

bool is_box_line(const std::string& line)
{
    long top = 0, left = 0;
    unsigned long width = 0, height = 0;
    int person = 0;
    int used = 0;
    const char* text = line.c_str();
    // The pattern stops before "/>" or ">", so it fits a plain and a labelled box; %n stores where
    // the rest begins and is not counted in the 4.
    if (std::sscanf(text, "<box top='%ld' left='%ld' width='%lu' height='%lu'%n", &top, &left, &width, &height,
                    &used) != 4 ||
        width < 1 || height < 1 || width > (1UL << 30) || height > (1UL << 30))
        return false;
    int labelled = 0;
    // A rest that is no label counts as person 0; the comparison at the end then accepts only the
    // plain form.
    if (std::sscanf(text + used, "><label>person %d</label></box>\n%n", &person, &labelled) != 1 || person < 1)
        person = 0;
    // The inverse of width(): left 10 and width 5 give right 14. The cap on the sizes above keeps
    // the casts to long in range.
    const dlib::rectangle box(left, top, left + static_cast<long>(width) - 1, top + static_cast<long>(height) - 1);
    return box_line(box, person) == line;
}

std::string box_lines(const dlib::rectangle& box, const std::vector<dlib::dpoint>& points, int person)
{
    // Without points the box stays on one line; with them it spans several, the label on the
    // first.
    if (points.empty())
        return box_line(box, person);
    std::string lines = box_line(box);
    lines.erase(lines.size() - 3);  // "/>" and the line feed
    lines += ">";
    if (person > 0)
        lines += "<label>person " + std::to_string(person) + "</label>";
    lines += "\n";
    // At most five points are written, one for each name that take() expects; further ones are
    // dropped.
    for (std::size_t k = 0; k < points.size() && k < 5; ++k) {
        char line[160];
        std::snprintf(line, sizeof line, "<part name='%s' x='%ld' y='%ld'/>\n", point_names[k],
                      std::lround(points[k].x()), std::lround(points[k].y()));
        lines += line;
    }
    return lines + "</box>\n";
}

// Takes the lines of an image's boxes one by one, each with its line feed. `parts_` holds the
// state between calls: negative outside a box, 0 to 4 for the parts read so far, 5 when only the
// closing tag may follow.
bool box_lines_check::take(const std::string& line)
{
    if (parts_ < 0) {
        if (is_box_line(line))
            return true;
        // An open box: what box_lines writes for some box and person.
        long top = 0, left = 0;
        unsigned long width = 0, height = 0;
        int used = 0, person = 0;
        // sscanf returns 4 even when the "'>" after the height does not match; %n is then not
        // reached, and `used` still being 0 shows it.
        if (std::sscanf(line.c_str(), "<box top='%ld' left='%ld' width='%lu' height='%lu'>%n", &top, &left, &width,
                        &height, &used) != 4 ||
            used == 0 || width < 1 || height < 1 || width > (1UL << 30) || height > (1UL << 30))
            return false;
        int labelled = 0;
        if (std::sscanf(line.c_str() + used, "<label>person %d</label>%n", &person, &labelled) != 1 || person < 1)
            person = 0;
        const dlib::rectangle box(left, top, left + static_cast<long>(width) - 1, top + static_cast<long>(height) - 1);
        // The five zero points only make box_lines() write its open form; just its first line is
        // compared.
        const std::string written = box_lines(box, std::vector<dlib::dpoint>(5), person);
        if (written.compare(0, written.find('\n') + 1, line) != 0)
            return false;
        parts_ = 0;
        return true;
    }
    if (parts_ == 5) {
        const bool closed = line == "</box>\n";
        // Outside a box again, whether or not the tag was right.
        parts_ = -1;
        return closed;
    }
    char name[32];
    long x = 0, y = 0;
    // The width 31 leaves room for the terminating null in `name`. Parts must come in the order of
    // point_names.
    if (std::sscanf(line.c_str(), "<part name='%31[a-z_]' x='%ld' y='%ld'/>", name, &x, &y) != 3 ||
        std::string(name) != point_names[parts_])
        return false;
    char written[160];
    // Built again because the count of 3 does not tell whether "'/>" followed, nor whether the
    // numbers had extra signs or zeros.
    std::snprintf(written, sizeof written, "<part name='%s' x='%ld' y='%ld'/>\n", point_names[parts_], x, y);
    if (line != written)
        return false;
    ++parts_;
    return true;
}

std::string image_close_line()
{
    return "</image>\n";
}

std::string image_lines(const std::string& image_file,
                        const std::vector<dlib::rectangle>& boxes, const file_stamp* stamp,
                        const std::string& search, const std::vector<int>* persons)
{
    std::string lines = image_open_line(image_file, stamp, search);
    // `persons`, when given, is indexed by box without a check, so it needs an element for each.
    for (std::size_t i = 0; i < boxes.size(); ++i)
        lines += box_line(boxes[i], persons ? (*persons)[i] : 0);
    return lines + image_close_line();
}

std::string image_lines(const std::string& image_file, const std::vector<dlib::rectangle>& boxes,
                        const std::vector<std::vector<dlib::dpoint>>& points, const file_stamp* stamp,
                        const std::string& search, const std::vector<int>* persons)
{
    std::string lines = image_open_line(image_file, stamp, search);
    // `points` needs an entry for each box as well; an empty one gives the one-line form.
    for (std::size_t i = 0; i < boxes.size(); ++i)
        lines += box_lines(boxes[i], points[i], persons ? (*persons)[i] : 0);
    return lines + image_close_line();
}

std::string dataset_footer()
{
    return "</images>\n"
           "</dataset>\n";
}

void save_xml_dataset(const std::string& path, const std::string& image_file,
                      const std::vector<dlib::rectangle>& boxes)
{
    // With -1 there is no standard output to fall back on, so an empty path throws.
    output_file file(path, -1);
    // A name the format cannot hold leaves a dataset without images rather than an error.
    file.write(dataset_header() +
               (xml_can_carry(image_file) ? image_lines(image_file, boxes) : std::string()) +
               dataset_footer());
    file.commit();
}

}  // namespace velmar
