#ifndef VELMAR_APP_FIND_OPTIONS_H
#define VELMAR_APP_FIND_OPTIONS_H

#include <cstdint>
#include <string>
#include <vector>

#include "dataset/output_formats.h"
#include "detection/face_search.h"
#include "detection/image_budget.h"
#include "face_crops.h"
#include "image_files.h"
#include "recognition/people_grouping.h"

// The command line of velmar-find: its options, the usage text that lists
// them, where the model files are read when no folder is given, and the
// statuses it exits with.
namespace velmar::find {

// The exit statuses of a run.
enum exit_status {
    all_processed = 0,
    some_skipped = 1,
    usage_or_setup_error = 2,
};

// The largest --min-face taken: a face of 100,000 pixels is larger than any
// photo the loader takes.
constexpr unsigned long max_min_face = 100000;

struct options {
    // --neural (engine), --small / --no-small / --very-small (levels),
    // --upright: how each photo is searched.
    velmar::search_options search;
    std::string models_dir;        // --models DIR; empty: the working directory
    std::string output;            // -o FILE; empty: standard output
    const velmar::dataset_format* format = &velmar::xml_output_format();  // --format, --csv, --jsonl
    bool format_given = false;     // one of --format, --csv, --jsonl was given
    std::string update;            // --update FILE: an earlier output whose records are reused
    unsigned jobs = 0;             // -j, --jobs N; 0: every hardware thread
    unsigned long memory_mib = 0;  // --memory MIB; 0: half of the physical memory
    unsigned long max_pixels = velmar::default_max_pixels;  // --max-pixels N
    bool quiet = false;            // -q
    bool help = false;             // -h, --help
    bool version = false;          // --version
    std::vector<std::string> files_from;  // each --files-from FILE, in order ("-": standard input)
    bool nul_separated = false;    // -0: the lists' paths end with NUL, not line feed
    shard part;                    // --shard K/N; default 0/1, every image
    bool merge = false;            // --merge: paths are datasets to merge
    crop_settings crops;           // --crops DIR, --crop-margin F, --crop-size N
    std::string html;              // --html DIR: the contact sheet's folder; empty: none
    bool people = false;           // --people: group the run's faces by person
    bool xmp = false;              // --xmp: each photo's faces into its XMP sidecar
    double people_threshold = velmar::default_people_threshold;  // --people-threshold T
    std::vector<std::string> paths;  // image files and folders, in order
};

// One entry of the usage text's option list.
struct option_doc {
    std::string names;     // as the usage shows them, e.g. "-j, --jobs"
    std::string argument;  // the value's name, e.g. "N"; empty for an option without one
    std::string help;      // the description, its lines separated by line feeds
    std::string example;   // one command line that uses the option, as the
                           // manual page and the README show it
};

// ensures: returns every option velmar-find takes, in the order the usage
//          text lists them; parse_options accepts exactly these names.
std::vector<option_doc> option_docs();

// The outcome of reading the arguments: the options, or what is wrong with
// the arguments.
struct parse_result {
    options opts;
    std::string error;  // empty when the arguments are valid
};

// Reads the arguments that follow the program name, by the option table.
//   ensures: options and paths may be mixed; "--" ends the options, every
//            later argument is a path ("-" is a path anywhere). When a later
//            option contradicts an earlier one, the later wins; --files-from
//            adds a list each time. An option's value is the next argument
//            or attached: --models=DIR, --jobs=N, -jN, -oFILE, ...; options
//            without a value may be grouped (-q0).
//          - returns an empty error and help set when -h or --help is given,
//            else an empty error and version set for --version;
//          - else an error naming the problem for an unknown option, a missing
//            option value, a value given to an option that takes none, a job
//            count, memory size, pixel limit or crop size that is not a
//            positive decimal number, a smallest face (--min-face) that is
//            not a decimal number from search_window / 4 to max_min_face, a crop margin that is not a decimal
//            number from 0 to 10, a shard that is not K/N with decimal numbers
//            K < N, a format other than xml, csv or jsonl, standard input
//            ("-") as a list twice, or no path at all (a --files-from list
//            counts as paths; --merge needs at least one path, takes neither
//            --files-from nor --shard and writes XML only, without --crops,
//            --html or --update; --update takes no --html; a people
//            threshold that is not a decimal number above 0 and at most 2;
//            --merge takes no --people);
//          - else the options with an empty error. --min-face N sets
//            search to options_for_min_face (upright kept) unless --small,
//            --no-small or --very-small come after it, which then change
//            the levels it set. With --neural,
//            search.levels.find_small is false unless --small is given (the net finds faces of about
//            40 pixels and more at its own scale); --neural takes no --upright.
parse_result parse_options(const std::vector<std::string>& args);

// ensures: returns the usage text (several lines, each ended by a line feed)
//          for the program called `program`, its option list made from
//          option_docs().
std::string usage_text(const std::string& program);

// ensures: returns the memory budget of a run in bytes: opts.memory_mib MiB,
//          or half of the physical memory when that is 0.
std::uint64_t memory_budget(const options& opts);

// ensures: returns "." when the working folder holds faces_large.dat (the
//          model every search needs), else the installed models folder:
//          share/velmar/models beside the folder of `program_file` (the
//          running program, e.g. /usr/bin/velmar-find gives
//          /usr/share/velmar/models). Returns "." when `program_file` is
//          empty.
std::string default_models_folder(const std::string& program_file);

}  // namespace velmar::find

#endif
