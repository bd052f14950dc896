#ifndef VELMAR_DATASET_JSONL_DATASET_H
#define VELMAR_DATASET_JSONL_DATASET_H

#include <string>
#include <vector>

#include "detection/face.h"
#include "stamp_text.h"

// JSON Lines: one JSON object per image, each on its own line ended by a
// line feed. A processed image is
//   {"path":P,"size":S,"mtime":M,"search":O,"width":W,"height":H,"faces":[{"left":L,
//    "top":T,"right":R,"bottom":B,"confidence":C,"model":M},...]}
// and an image that was skipped is {"path":P,"error":REASON}.
namespace velmar {

// ensures: returns `text` as a JSON string, between double quotes: a double
//          quote and a backslash are escaped with a backslash, every byte
//          below 0x20 and 0x7F is written as \u00XX. Valid UTF-8 sequences
//          are copied as they are; every other byte (a name that is not
//          UTF-8) is written as \u00XX, the Latin-1 character of its value,
//          so the result is always valid JSON.
std::string json_string(const std::string& text);

// ensures: returns the object of a processed image with its file's size
//          in bytes and modification time (mtime_text(stamp), a number), the
//          search_name of the options it was searched with, its width and
//          height in pixels and its faces in order: the edges of
//          the inclusive rectangle as signed decimals, the confidence with six
//          decimals ("%.6f"), the model as model_name, for a face with
//          points (the YuNet engine's five) "points": [[x,y], ...] rounded
//          to whole pixels, and with persons "person": K, or null for 0 (no
//          person); then a line feed.
//   requires: persons is null or has one element per face
std::string jsonl_image_line(const std::string& image_file, const file_stamp& stamp,
                             const std::string& search, long width, long height,
                             const std::vector<face>& faces,
                             const std::vector<int>* persons = nullptr);

// ensures: returns {"path":json_string(image_file),"error":json_string(reason)}
//          and a line feed.
std::string jsonl_error_line(const std::string& image_file, const std::string& reason);

}  // namespace velmar

#endif
