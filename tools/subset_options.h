#ifndef VELMAR_TOOLS_SUBSET_OPTIONS_H
#define VELMAR_TOOLS_SUBSET_OPTIONS_H

#include <dlib/cmd_line_parser.h>

#include "dataset_subset.h"

// The command-line options that choose a dataset's images (--split, --every,
// --max-images), shared by the trainer and the evaluator.

namespace velmar {

// ensures: parser knows the options split, every and max-images.
void add_subset_options(dlib::command_line_parser& parser);

// requires: parser was set up with add_subset_options and has parsed.
// ensures:  checks the options' ranges (dlib's cmd_line_parse_error when off)
//           and sets the fields of `subset` that were given.
// throws:   std::invalid_argument for an unknown split name.
void read_subset_options(const dlib::command_line_parser& parser, subset_rule& subset);

}  // namespace velmar

#endif
