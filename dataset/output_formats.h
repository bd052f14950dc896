#ifndef VELMAR_DATASET_OUTPUT_FORMATS_H
#define VELMAR_DATASET_OUTPUT_FORMATS_H

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

#include "dataset_text.h"

// The output formats of velmar-find, each one type that holds its writer
// and its reader of earlier outputs: adding a format is adding a type here
// and listing it in dataset_formats().
namespace velmar {

// What an output holds of one processed image.
struct earlier_record {
    std::string key;        // record_key() of the file when it was searched and
                            // of the search; stamp_text() alone for records
                            // of earlier versions, which match no search
    std::string text;       // the record's bytes: the image's lines or line
    std::size_t faces = 0;  // the faces it lists
};

// The records read back, by the image's key (dataset_format::key).
using earlier_records = std::unordered_map<std::string, earlier_record>;

class dataset_format {
public:
    virtual ~dataset_format() = default;

    // Its names: the value of --format ("xml") and the name in messages
    // ("XML").
    virtual const char* option() const = 0;
    virtual const char* name() const = 0;

    // ensures: returns whether the file name `path` ends as this format's
    //          files are named (any case).
    virtual bool names(const std::string& path) const = 0;

    // ensures: returns whether a non-empty output's text is in this format,
    //          as its first byte tells apart the formats' outputs.
    virtual bool begins(const std::string& text) const = 0;

    // The text of an output: begin(), for each image in order image() or,
    // when it was skipped, skipped(), then end().
    virtual std::string begin() const { return {}; }
    // ensures: returns the record of one image searched with `search`
    //          (search_name), its faces (with persons, one per face, 0 for
    //          none: the persons too), its file's stamp and (JSON Lines) its
    //          size.
    //   requires: persons is null or has one element per face
    std::string image(const std::string& image_file, const file_stamp& stamp, const std::string& search,
                      const std::vector<face>& faces, image_extent size = {},
                      const std::vector<int>* persons = nullptr) const
    {
        return image_record(image_file, stamp, search, faces, size, persons);
    }
    // ensures: returns why the format cannot name `image_file`, empty when
    //          it can.
    virtual std::string name_problem(const std::string& image_file) const;
    // ensures: returns what stands for a skipped image, empty when the
    //          format leaves it out.
    virtual std::string skipped(const std::string& image_file, const std::string& reason) const;
    virtual std::string end() const { return {}; }

    // Whether --merge reads and writes it.
    virtual bool merges() const { return false; }

    // Reading earlier outputs.
    // throws: std::runtime_error naming `name` when `opening`, the first
    //         bytes of an output, open as this format's outputs never do.
    virtual void check_opening(const std::string& opening, const std::string& name) const;
    // Adds the records of `text`, an output called `name` in messages, or
    // when `journal` the start of one (a last record cut short left out), to
    // `records`: a record of an image already there replaces it, one its
    // writer would not have made (or a skipped image's) removes it, so that
    // the image is searched again.
    //   throws: std::runtime_error beginning with name and saying what is
    //           wrong when the text is not such an output.
    virtual void read(const std::string& text, const std::string& name, bool journal,
                      earlier_records& records) const = 0;
    // ensures: returns the key of `image_file`'s record: its path as the
    //          format writes it.
    virtual std::string key(const std::string& image_file) const = 0;

protected:
    // The record image() returns.
    virtual std::string image_record(const std::string& image_file, const file_stamp& stamp,
                                     const std::string& search, const std::vector<face>& faces,
                                     image_extent size, const std::vector<int>* persons) const = 0;

    // ensures: returns whether `path` ends in `end` (lower case), in any case.
    static bool name_ends_with(const std::string& path, const std::string& end);
};

// ensures: returns every format, XML (the default) first.
const std::vector<const dataset_format*>& dataset_formats();

// ensures: returns the format whose --format value is `option`, or nullptr.
const dataset_format* format_named(const std::string& option);

// ensures: returns the format the end of a file's name names, else XML.
const dataset_format& format_of_name(const std::string& path);

// ensures: returns the format of a non-empty output's text (begins()).
const dataset_format& format_of_text(const std::string& text);

// The formats, for the registry.
const dataset_format& xml_output_format();
const dataset_format& csv_output_format();
const dataset_format& jsonl_output_format();

}  // namespace velmar

#endif
