#ifndef VELMAR_DATASET_STAMP_TEXT_H
#define VELMAR_DATASET_STAMP_TEXT_H

#include <string>

#include "imageio/file_stamp.h"

// How an output writes what it records of each image file it holds, so that
// a later run can tell whether the file changed since: its stamp (size and
// modification time, imageio/file_stamp.h) and how it was searched
// (search_name, detection/face_search.h), so that a run with other options
// searches it again.
namespace velmar {

// ensures: returns the modification time as "SECONDS.NNNNNNNNN": the seconds
//          as a signed decimal, a point and exactly nine digits.
std::string mtime_text(const file_stamp& stamp);

// ensures: returns the size in decimal, a space and mtime_text(stamp): the
//          form in which stamps are compared.
std::string stamp_text(const file_stamp& stamp);

// ensures: returns true and sets `stamp` to SIZE " " MTIME (as stamp_text
//          writes it) when `size` is a decimal number and `mtime` a signed
//          one with a point and nine decimals; else false.
bool read_stamp_fields(const std::string& size, const std::string& mtime, std::string& stamp);

// ensures: returns stamp_text(stamp), a space and `search`: the form in
//          which a record's stamp and search are compared with a run's.
std::string record_key(const file_stamp& stamp, const std::string& search);

// ensures: returns true and appends a space and `search` to `stamp` (as
//          read_stamp_fields set it) when `search` is a name search_name
//          writes: 1 to 64 of a-z, 0-9, "+" and "-"; else false.
bool add_search_field(const std::string& search, std::string& stamp);

}  // namespace velmar

#endif
