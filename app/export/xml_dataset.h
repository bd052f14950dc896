#ifndef VELMAR_APP_EXPORT_XML_DATASET_H
#define VELMAR_APP_EXPORT_XML_DATASET_H

#include <string>
#include <vector>

#include <dlib/geometry/rectangle.h>

// The XML image-dataset format that dlib's load_image_dataset_metadata reads:
// one element per line, every line ended by a single line feed. A dataset is
// dataset_header(), then image_lines() for each image, then dataset_footer().
namespace velmar {

// ensures: returns the six opening lines: the XML declaration, the
//          stylesheet reference, "<dataset>", the name, the comment and
//          "<images>", each followed by a line feed.
std::string dataset_header();

// ensures: returns true when dlib's dataset reader gives back `image_file`
//          unchanged from an image line: it contains neither "<" nor ">", and
//          not both an apostrophe and a double quote.
bool xml_can_carry(const std::string& image_file);

// requires: xml_can_carry(image_file).
// ensures: returns "<image file='" + image_file + "'>" and a line feed, or,
//          when image_file contains an apostrophe, the same with double
//          quotes around the name. image_file is copied byte for byte:
//          nothing is escaped or interpreted ("%", "&" and line feeds
//          included).
std::string image_open_line(const std::string& image_file);

// ensures: returns "<box top='T' left='L' width='W' height='H'/>" and a line
//          feed, with T = box.top(), L = box.left(), W = box.width() and
//          H = box.height() as signed decimals (W and H are 0 for an empty box).
std::string box_line(const dlib::rectangle& box);

// ensures: returns "</image>" and a line feed.
std::string image_close_line();

// ensures: returns image_open_line(image_file), one box_line per element of
//          boxes in their order, and image_close_line().
std::string image_lines(const std::string& image_file,
                        const std::vector<dlib::rectangle>& boxes);

// ensures: returns "</images>" and "</dataset>", each followed by a line feed.
std::string dataset_footer();

// Writes a dataset of one image to the file `path`, creating or truncating it.
//   ensures: if the file can be opened for writing, it holds exactly
//            dataset_header() + image_lines(image_file, boxes) +
//            dataset_footer(), without the image lines when
//            !xml_can_carry(image_file), and true is returned (write errors
//            after the open are not detected); otherwise nothing is written
//            and false is returned. Throws nothing.
bool save_xml_dataset(const std::string& path, const std::string& image_file,
                      const std::vector<dlib::rectangle>& boxes);

}  // namespace velmar

#endif
