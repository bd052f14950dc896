#ifndef VELMAR_DATASET_DATASET_TEXT_H
#define VELMAR_DATASET_DATASET_TEXT_H

#include <string>
#include <vector>

#include "detection/face.h"
#include "stamp_text.h"

// The text of a run's output, in any of its formats. A whole output is
// dataset_begin(), then for each image in order dataset_image() or, when it
// was skipped, dataset_skipped(), then dataset_end().
// The XML is the window's dataset format (xml_dataset.h) with all
// images in one dataset, the boxes only; CSV has one line per face (one with
// empty face fields for an image without faces) and no header line, with
// the face's confidence and model; JSON Lines (jsonl_dataset.h) has one
// object per image, skipped ones included. Every processed image carries
// its file's stamp (stamp_text.h), which earlier_output.h reads back.
namespace velmar {

enum class output_format { xml, csv, jsonl };

// ensures: returns the format a file's name ends in: csv for ".csv",
//          jsonl for ".jsonl" or ".ndjson", else xml (any case).
output_format format_of_name(const std::string& path);

// The size of an image in pixels.
struct image_extent {
    long width = 0;
    long height = 0;
};

// ensures: for xml returns the dataset's opening lines (dataset_header());
//          for csv and jsonl the empty string.
std::string dataset_begin(output_format format);

// ensures: for xml returns image_lines(image_file, rectangles of faces,
//          &stamp, search): the image line with the stamp's and search's
//          attributes, one box line per face in order, and the closing line;
//          for csv returns csv_lines(image_file, stamp, search, faces); for
//          jsonl returns jsonl_image_line(image_file, stamp, search,
//          size.width, size.height, faces). `search` is search_name of the
//          options the image was searched with. With persons (one per
//          face, 0 for none), each format carries the faces' persons too.
std::string dataset_image(output_format format, const std::string& image_file,
                          const file_stamp& stamp, const std::string& search,
                          const std::vector<face>& faces, image_extent size = {},
                          const std::vector<int>* persons = nullptr);

// ensures: for xml returns xml_name_problem(image_file): why the dataset
//          cannot name that file, empty when it can; for csv and jsonl,
//          which name every file, the empty string.
std::string dataset_name_problem(output_format format, const std::string& image_file);

// ensures: for jsonl returns jsonl_error_line(image_file, reason); for xml
//          and csv the empty string (they leave a skipped image out).
std::string dataset_skipped(output_format format, const std::string& image_file,
                            const std::string& reason);

// ensures: for xml returns the dataset's closing lines (dataset_footer());
//          for csv and jsonl the empty string.
std::string dataset_end(output_format format);

// ensures: returns one line per face, in order:
//          csv_field(image_file) "," left "," top "," right "," bottom ","
//          confidence "," model "," size "," mtime "," search and a line
//          feed: the edges of the inclusive rectangle as signed decimals, the
//          confidence with six decimals ("%.6f"), the model as model_name,
//          the file's size in decimal, mtime_text(stamp) and `search`. When
//          there is no face, returns one line with those six face fields
//          empty. With persons, each line ends in one more field before
//          the line feed: "," and the face's person, empty for 0 (no
//          person) and on the line without a face.
//   requires: persons is null or has one element per face
std::string csv_lines(const std::string& image_file, const file_stamp& stamp,
                      const std::string& search, const std::vector<face>& faces,
                      const std::vector<int>* persons = nullptr);

// ensures: returns `field` unchanged when it contains no comma, double quote,
//          carriage return or line feed; otherwise returns it between double
//          quotes with every double quote in it doubled.
std::string csv_field(const std::string& field);

}  // namespace velmar

#endif
