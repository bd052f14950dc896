/*
 * Builds dataset text from small pieces and saves a one-image dataset. image_lines wraps the box
 * lines between the open and close lines, and save_xml_dataset puts header and footer around that.
 * The pieces escape nothing, so a caller must ask xml_can_carry about a name before passing it to
 * image_open_line, as save_xml_dataset does.
 */
#include "xml_dataset.h"

#include <cstdio>
#include <memory>

namespace velmar {

namespace {

struct file_closer {
    // unique_ptr calls its deleter for non-null pointers only, so a failed fopen never reaches
    // fclose.
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using file_handle = std::unique_ptr<std::FILE, file_closer>;

}  // namespace

std::string dataset_header()
{
    return "<?xml version = '1.0' encoding = 'ISO-8859-1'?>\n"
           "<?xml-stylesheet type = 'text/xsl' href = 'image_metadata_stylesheet.xsl'?>\n"
           "<dataset>\n"
           "<name>Velmar face finder dataset</name>\n"
           "<comment>Created by Velmar face finder</comment>\n"
           "<images>\n";
}

bool xml_can_carry(const std::string& image_file)
{
    // One kind of quote is fine because image_open_line then delimits with the other; with both
    // kinds in the name, neither could enclose it.
    const bool both_quotes = image_file.find('\'') != std::string::npos &&
                             image_file.find('"') != std::string::npos;
    return !both_quotes && image_file.find_first_of("<>") == std::string::npos;
}

std::string image_open_line(const std::string& image_file)
{
    // dlib's reader takes an attribute value up to the next quote of its
    // kind and decodes no entities there, so a name with an apostrophe goes
    // between double quotes.
    const char quote = image_file.find('\'') == std::string::npos ? '\'' : '"';
    // The parentheses make quote + image_file a std::string first; without them the char would be
    // added to the literal's pointer as an offset.
    return "<image file=" + (quote + image_file + quote) + ">\n";
}

std::string box_line(const dlib::rectangle& box)
{
    // The fixed text takes 41 bytes and four 64-bit numbers at most 20 each, so 122 bytes with the
    // terminator fit.
    char line[160];
    std::snprintf(line, sizeof(line), "<box top='%ld' left='%ld' width='%lu' height='%lu'/>\n",
                  box.top(), box.left(), box.width(), box.height());
    return line;
}

std::string image_close_line()
{
    return "</image>\n";
}

std::string image_lines(const std::string& image_file,
                        const std::vector<dlib::rectangle>& boxes)
{
    std::string lines = image_open_line(image_file);
    for (const auto& box : boxes)
        lines += box_line(box);
    return lines + image_close_line();
}

std::string dataset_footer()
{
    return "</images>\n"
           "</dataset>\n";
}

bool save_xml_dataset(const std::string& path, const std::string& image_file,
                      const std::vector<dlib::rectangle>& boxes)
{
    const file_handle file(std::fopen(path.c_str(), "wt"));
    if (!file)
        return false;
    const std::string text = dataset_header() +
                             (xml_can_carry(image_file) ? image_lines(image_file, boxes) : std::string()) +
                             dataset_footer();
    std::fwrite(text.data(), 1, text.size(), file.get());
    return true;
}

}  // namespace velmar
