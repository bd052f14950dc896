#ifndef VELMAR_DATASET_DATASET_TEXT_H
#define VELMAR_DATASET_DATASET_TEXT_H

#include <string>
#include <vector>

#include "detection/face.h"
#include "stamp_text.h"

// The output formats' names, and the text of CSV records. Each format is
// one type (output_formats.h): the XML is the window's dataset format
// (xml_dataset.h) with all images in one dataset, the boxes only; CSV has
// one line per face (one with empty face fields for an image without faces)
// and no header line, with the face's confidence and model; JSON Lines
// (jsonl_dataset.h) has one object per image, skipped ones included. Every
// processed image carries its file's stamp (stamp_text.h), which
// earlier_output.h reads back.
namespace velmar {

// The size of an image in pixels.
struct image_extent {
    long width = 0;
    long height = 0;
};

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
