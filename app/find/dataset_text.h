#ifndef VELMAR_APP_FIND_DATASET_TEXT_H
#define VELMAR_APP_FIND_DATASET_TEXT_H

#include <string>
#include <vector>

#include <dlib/geometry/rectangle.h>

#include "options.h"

// The text of a run's output, in either format. A whole output is
// dataset_begin(), dataset_image() for each image in order, dataset_end().
// The XML is the window's dataset format (app/export/xml_dataset.h) with all
// images in one dataset; CSV has one line per face and no header line.
namespace velmar::find {

// ensures: for xml returns the dataset's opening lines (dataset_header());
//          for csv the empty string.
std::string dataset_begin(output_format format);

// ensures: for xml returns image_lines(image_file, boxes): the image line,
//          one box line per element of boxes in order, and the closing line;
//          for csv returns csv_lines(image_file, boxes).
std::string dataset_image(output_format format, const std::string& image_file,
                          const std::vector<dlib::rectangle>& boxes);

// ensures: for xml returns the dataset's closing lines (dataset_footer());
//          for csv the empty string.
std::string dataset_end(output_format format);

// ensures: returns one line per element of boxes, in order:
//          csv_field(image_file) "," left "," top "," right "," bottom and a
//          line feed, the edges of the inclusive rectangle as signed decimals.
//          Returns the empty string when boxes is empty.
std::string csv_lines(const std::string& image_file,
                      const std::vector<dlib::rectangle>& boxes);

// ensures: returns `field` unchanged when it contains no comma, double quote,
//          carriage return or line feed; otherwise returns it between double
//          quotes with every double quote in it doubled.
std::string csv_field(const std::string& field);

}  // namespace velmar::find

#endif
