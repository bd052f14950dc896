#ifndef VELMAR_DATASET_RECORD_CHECKS_H
#define VELMAR_DATASET_RECORD_CHECKS_H

#include <cstddef>
#include <string>
#include <vector>

// What the readers of earlier outputs check of a record: that its writer
// would have made it, field by field.
namespace velmar {

// throws: std::runtime_error "NAME: not an output of velmar-find (WHAT at
//         byte AT)".
[[noreturn]] void not_an_output(const std::string& name, const std::string& what, std::size_t at);

// ensures: returns `text` split at every comma.
std::vector<std::string> split_commas(const std::string& text);

// ensures: returns the end of the CSV field starting at text[at] (one past
//          its closing quote when quoted), or npos when a quoted field does
//          not close.
std::size_t csv_field_end(const std::string& text, std::size_t at);

// Whether the face fields of a record are what the writers make of some
// face: edges of a box at least a pixel wide and high, a confidence that is
// a finite number at or above 0 with six decimals, and a model's name.
bool face_fields_written(const std::string& left, const std::string& top, const std::string& right,
                         const std::string& bottom, const std::string& confidence, const std::string& model);

}  // namespace velmar

#endif
