#ifndef VELMAR_DATASET_XML_DATASET_H
#define VELMAR_DATASET_XML_DATASET_H

#include <string>
#include <vector>

#include <dlib/geometry/rectangle.h>
#include <dlib/geometry/vector.h>

#include "stamp_text.h"

// The XML image-dataset format that dlib's load_image_dataset_metadata reads:
// one element per line, every line ended by a single line feed. A dataset is
// dataset_header(), then image_lines() for each image, then dataset_footer().
// The writer here and the reader of xml_merge.h share these pieces.
namespace velmar {

// How every image line begins, up to the quote before its file name.
inline constexpr char image_line_start[] = "<image file=";

// ensures: returns the six opening lines: the XML declaration, the
//          stylesheet reference, "<dataset>", the name, the comment and
//          "<images>", each followed by a line feed.
std::string dataset_header();

// Which names an image line can hold. dlib's reader (dlib/xml_parser) takes
// an attribute value byte for byte up to the next quote of its kind: it
// decodes no entity there and knows no character references, and it ends
// the tag at the first ">". A standard XML parser must decode "&", rejects
// "<" and control bytes, and turns tab, line feed and carriage return in an
// attribute into spaces. The dataset's first line declares ISO-8859-1, so a
// standard parser reads every other byte as the character of the same
// number (bytes 0x80 to 0xFF included): encoding its text as ISO-8859-1
// gives back the name's bytes. So a name is written unescaped when it has
// no "&", "<", ">", no byte below 0x20 and not both kinds of quotes; then
// both readers give back exactly its bytes. Any other name cannot be
// written so that both read it back, and is refused.
//
// ensures: returns the empty string when image_file can be written as
//          described above; otherwise the reason it is refused, beginning
//          "the XML dataset cannot hold this file name".
std::string xml_name_problem(const std::string& image_file);

// ensures: returns xml_name_problem(image_file).empty().
bool xml_can_carry(const std::string& image_file);

// ensures: returns the quote an image line puts around image_file: an
//          apostrophe, or a double quote when image_file holds an apostrophe
//          (dlib's reader takes an attribute value up to the next quote of
//          its kind and decodes no entities there).
char image_file_quote(const std::string& image_file);

// requires: xml_can_carry(image_file).
// ensures: returns image_line_start + "'" + image_file + "'>" and a line feed, or,
//          when image_file contains an apostrophe, the same with double
//          quotes around the name. image_file is copied byte for byte:
//          nothing is escaped or interpreted ("%" included). With a stamp,
//          stamp_attributes(*stamp, search) stands before the ">" (dlib's
//          reader ignores attributes it does not know).
std::string image_open_line(const std::string& image_file, const file_stamp* stamp = nullptr,
                            const std::string& search = {});

// ensures: returns " size='SIZE' mtime='MTIME'": the size in decimal and
//          mtime_text(stamp), then " search='SEARCH'" when search is not
//          empty (search_name of the options the image was searched with).
std::string stamp_attributes(const file_stamp& stamp, const std::string& search = {});

// ensures: returns "<box top='T' left='L' width='W' height='H'/>" and a line
//          feed, with T = box.top(), L = box.left(), W = box.width() and
//          H = box.height() as signed decimals (W and H are 0 for an empty box).
std::string box_line(const dlib::rectangle& box);

// ensures: returns box_line(box) for person 0 (none); else the box with its
//          label as dlib's dataset format holds one:
//          "<box top='T' left='L' width='W' height='H'><label>person K</label></box>"
//          and a line feed.
std::string box_line(const dlib::rectangle& box, int person);

// ensures: returns whether `line` (its line feed included) is a box line that
//          box_line(box, person) writes for some box at least a pixel wide
//          and high, of sides up to 2^30, and some person K >= 0.
bool is_box_line(const std::string& line);

// The names of the five points of the faces that have them (the YuNet
// engine's), in their order.
inline const char* const point_names[5] = {"right_eye", "left_eye", "nose", "right_mouth", "left_mouth"};

// ensures: returns box_line(box, person) without points; with points (five,
//          point_names), the box open on its first line ("<box top='T'
//          left='L' width='W' height='H'>", with a person K >= 1 followed
//          by "<label>person K</label>"), one line a point,
//          "<part name='NAME' x='X' y='Y'/>" with X and Y rounded to whole
//          pixels, and "</box>": dlib's dataset format for a box's parts.
//   requires: points is empty or holds five points
std::string box_lines(const dlib::rectangle& box, const std::vector<dlib::dpoint>& points, int person);

// Whether lines are a sequence of boxes as box_lines writes them, one line
// (line feed included) at a time.
class box_lines_check {
public:
    // ensures: returns false when `line` cannot come next.
    bool take(const std::string& line);
    // ensures: returns whether the lines taken end with a whole box (or none).
    bool complete() const { return parts_ == -1; }
    // ensures: returns whether a box with points is open.
    bool open() const { return parts_ >= 0; }

private:
    int parts_ = -1;  // the parts read of an open box, or -1 outside one
};

// ensures: returns "</image>" and a line feed.
std::string image_close_line();

// ensures: returns image_open_line(image_file, stamp, search), one box_line
//          per element of boxes in their order (with persons, box i labelled
//          with (*persons)[i]), and image_close_line().
//   requires: persons is null or has one element per box
std::string image_lines(const std::string& image_file,
                        const std::vector<dlib::rectangle>& boxes,
                        const file_stamp* stamp = nullptr, const std::string& search = {},
                        const std::vector<int>* persons = nullptr);

// As image_lines, each box written by box_lines with its points (points[i]
// for box i, empty for none).
//   requires: points has one element per box
std::string image_lines(const std::string& image_file, const std::vector<dlib::rectangle>& boxes,
                        const std::vector<std::vector<dlib::dpoint>>& points, const file_stamp* stamp,
                        const std::string& search, const std::vector<int>* persons);

// ensures: returns "</images>" and "</dataset>", each followed by a line feed.
std::string dataset_footer();

// Writes a dataset of one image to `path` through output_file
// (dataset/output_file.h): a regular file is replaced in one step, with
// its mode kept and links written through; a device or FIFO is written into.
//   ensures: path holds exactly dataset_header() + image_lines(image_file,
//            boxes) + dataset_footer(), without the image lines when
//            !xml_can_carry(image_file).
//   throws: std::runtime_error naming path and the reason when it cannot be
//           written (a missing folder, a full disk, ...); a file at path
//           then keeps what it held.
void save_xml_dataset(const std::string& path, const std::string& image_file,
                      const std::vector<dlib::rectangle>& boxes);

}  // namespace velmar

#endif
