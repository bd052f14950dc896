#ifndef VELMAR_TOOLS_DATASET_SUBSET_H
#define VELMAR_TOOLS_DATASET_SUBSET_H

#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include <dlib/array2d.h>
#include <dlib/data_io/image_dataset_metadata.h>

// Choosing the images of a dataset file that a run uses, and reading them.

namespace velmar {

enum class split_part { all, training, held_out };

struct subset_rule {
    split_part split = split_part::all;
    // Keep every k-th of the images that pass the split and the filter.
    unsigned long every = 1;
    unsigned long max_images = std::numeric_limits<unsigned long>::max();
    // When set, an image is held out when its file name (as the dataset
    // names it) is in held_out_files, instead of by its index (is_held_out).
    bool split_by_files = false;
    std::set<std::string> held_out_files;
};

// ensures: returns the comma-separated fields of one CSV line, plain (no
//          quoting); a line ending in a comma has an empty last field.
std::vector<std::string> split_fields(const std::string& line);

// ensures: returns the index of column `name` in `header`.
//   throws: std::runtime_error naming csv_file when there is none.
std::size_t column_index(const std::vector<std::string>& header, const std::string& name,
                         const std::string& csv_file);

// The held-out files of a split table: a CSV file with a header line naming
// its columns, one of them "file" (image names as the dataset gives them) and
// one `column`; a file is held out when its value in `column` is `held_out`.
// Fields are plain (no quoting).
//   throws: std::runtime_error when the file cannot be read or lacks a column.
std::set<std::string> read_held_out_files(const std::string& csv_file, const std::string& column,
                                          const std::string& held_out);

// Reads "all", "train" or "heldout".
//   throws: std::invalid_argument for any other text.
split_part parse_split(const std::string& text);

// The indices, in file order, of the images of `data` in the rule's split
// part (see is_held_out) for which `wanted` is true (every image when it is
// empty), thinned to every k-th and cut to max_images.
std::vector<unsigned long> pick_images(
    const dlib::image_dataset_metadata::dataset& data, const subset_rule& rule,
    const std::function<bool(const dlib::image_dataset_metadata::image&)>& wanted = {});

// The path of an image named in a dataset file: relative names are taken
// relative to the folder of the dataset file itself.
std::string image_path(const std::string& dataset_file, const std::string& image_file);

// Loads the image at `path` as 8-bit grey.
//   throws: dlib::image_load_error.
void load_grey(const std::string& path, dlib::array2d<unsigned char>& image);

}  // namespace velmar

#endif
