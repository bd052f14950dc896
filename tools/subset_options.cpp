/*
 * Declares the dataset-choosing options on a parser and, once it has parsed, copies their values
 * into a subset_rule. Both halves must use the same option names, and the first has to run before
 * parsing, since dlib rejects an option it was not told of.
 */
#include "subset_options.h"

#include <string>

namespace velmar {

void add_subset_options(dlib::command_line_parser& parser)
{
    parser.add_option("split", "Images: 'all', 'train' (index % 5 != 0) or 'heldout' (index % 5 == 0); default all.", 1);
    parser.add_option("every", "Keep every <arg>-th image (after the split and any filter).", 1);
    parser.add_option("max-images", "Use at most <arg> images.", 1);
    parser.add_option("split-table", "Take the split from the CSV file <arg> (columns 'file' and --split-column) instead of the index.", 1);
    parser.add_option("split-column", "Column of --split-table that marks held-out images (default 'split').", 1);
    parser.add_option("held-out-value", "Value of --split-column for held-out images (default 'test').", 1);
}

void read_subset_options(const dlib::command_line_parser& parser, subset_rule& subset)
{
    // An option that was not given passes these range checks.
    parser.check_option_arg_range("every", 1, 1000000);
    parser.check_option_arg_range("max-images", 1, 100000000);
    // An absent --split sets "all" over whatever the caller had in `subset`, while the next two
    // fields keep their present value.
    subset.split = parse_split(dlib::get_option(parser, "split", std::string("all")));
    subset.every = dlib::get_option(parser, "every", subset.every);
    subset.max_images = dlib::get_option(parser, "max-images", subset.max_images);
    // The column and value options are read only here, so without --split-table they have no
    // effect.
    if (parser.option("split-table")) {
        subset.split_by_files = true;
        subset.held_out_files = read_held_out_files(
            parser.option("split-table").argument(),
            dlib::get_option(parser, "split-column", std::string("split")),
            dlib::get_option(parser, "held-out-value", std::string("test")));
    }
}

}  // namespace velmar
