#ifndef VELMAR_DATASET_EARLIER_OUTPUT_H
#define VELMAR_DATASET_EARLIER_OUTPUT_H

#include <cstddef>
#include <string>
#include <unordered_map>

#include "output_formats.h"
#include "stamp_text.h"

// The records of earlier outputs of velmar-find (XML, CSV or JSON Lines, as
// output_formats.h writes them) and of their journals, by image file, so that
// a run reuses the record of every image file that has not changed since.
namespace velmar {

class earlier_output {
public:
    // Adds the records of `text`, called `name` in messages: a whole output,
    // or, when `journal`, the start of one (header and records, no footer;
    // a last record cut short is left out, and for CSV, whose records may
    // have several lines, the last record in any case), read by its format
    // (dataset_format::read). The format is told by content, each format's
    // first byte (format_of_text): XML starts with "<", JSON Lines with "{",
    // anything else is CSV; empty text adds nothing and tells nothing. A record of an image already
    // added replaces it; an error object (JSON Lines) removes it, so the
    // image is searched again. Records without a stamp are not kept.
    //   throws: std::runtime_error beginning with name and saying what is
    //           wrong when the text is not such an output, or not of the
    //           format earlier texts were.
    void add(const std::string& text, const std::string& name, bool journal);

    // ensures: returns the format of the texts added, or nullptr when none
    //          told it.
    const dataset_format* format() const { return format_; }

    // ensures: returns the record of image_file when one was added with
    //          `stamp` and `search` (search_name of the run's options), else
    //          nullptr.
    const earlier_record* find(const std::string& image_file, const file_stamp& stamp,
                               const std::string& search) const;

private:
    const dataset_format* format_ = nullptr;
    // by the image's path as the format writes it (quoted for CSV and JSON)
    earlier_records records_;
};

// ensures: returns the records of the output `file` and then of its journal
//          (journal_path(file), output_file.h), of those that exist. Neither
//          file is written.
// throws: std::runtime_error naming the file and what is wrong when neither
//         exists, when one is not a regular file or cannot be read, or when
//         earlier_output::add refuses one.
earlier_output read_earlier_output(const std::string& file);

}  // namespace velmar

#endif
