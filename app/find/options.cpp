#include "options.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>

namespace velmar::find {

namespace {

// ensures: returns true and sets `number` when `text` is a positive decimal
//          number no larger than `max`.
bool parse_count(const std::string& text, unsigned long max, unsigned long& number)
{
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    errno = 0;
    const unsigned long value = std::strtoul(text.c_str(), nullptr, 10);
    if (errno != 0 || value == 0 || value > max)
        return false;
    number = value;
    return true;
}

// ensures: returns true and sets `part` when `text` is "K/N" with decimal
//          numbers 0 <= K < N.
bool parse_shard(const std::string& text, shard& part)
{
    const std::size_t slash = text.find('/');
    if (slash == 0 || slash == std::string::npos ||
        text.find_first_not_of("0123456789") != slash ||
        text.find_first_not_of("0123456789", slash + 1) != std::string::npos)
        return false;
    unsigned long count = 0;
    if (!parse_count(text.substr(slash + 1), std::numeric_limits<unsigned long>::max(), count))
        return false;
    const std::string index_text = text.substr(0, slash);
    unsigned long index = 0;
    if (index_text.find_first_not_of('0') != std::string::npos &&
        !parse_count(index_text, count - 1, index))
        return false;
    part = {index, count};
    return true;
}

}  // namespace

parse_result parse_options(const std::vector<std::string>& args)
{
    parse_result result;
    options& opts = result.opts;
    bool options_ended = false;
    bool small_given = false;  // --small named: --neural keeps it
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (options_ended || arg.empty() || arg[0] != '-' || arg == "-") {
            opts.paths.push_back(arg);
            continue;
        }
        // Options that take a value, given as the next argument or attached.
        auto value_of = [&](const std::string& name, std::string& value) {
            if (arg == name) {
                if (i + 1 >= args.size()) {
                    result.error = "option " + name + " needs a value";
                    return true;
                }
                value = args[++i];
                return true;
            }
            const std::string attached = name.size() == 2 ? name : name + "=";
            if (arg.compare(0, attached.size(), attached) == 0) {
                value = arg.substr(attached.size());
                if (value.empty())
                    result.error = "option " + name + " needs a value";
                return true;
            }
            return false;
        };

        if (arg == "--")
            options_ended = true;
        else if (arg == "-h" || arg == "--help")
            opts.help = true;
        else if (arg == "--small")
            opts.find_small = small_given = true;
        else if (arg == "--no-small")
            opts.find_small = false;
        else if (arg == "--neural")
            opts.neural = true;
        else if (arg == "--very-small")
            opts.find_very_small = true;
        else if (arg == "--csv")
            opts.format = output_format::csv;
        else if (arg == "-q")
            opts.quiet = true;
        else if (arg == "--version")
            opts.version = true;
        else if (arg == "-0")
            opts.nul_separated = true;
        else if (arg == "--merge")
            opts.merge = true;
        else if (arg == "--upright")
            opts.upright = true;
        else if (value_of("--models", opts.models_dir) || value_of("-o", opts.output)) {
            if (!result.error.empty())
                return result;
        } else if (std::string list; value_of("--files-from", list)) {
            const auto& lists = opts.files_from;
            if (result.error.empty() && list == "-" &&
                std::find(lists.begin(), lists.end(), list) != lists.end())
                result.error = "standard input can be read as a list only once";
            if (!result.error.empty())
                return result;
            opts.files_from.push_back(list);
        } else if (std::string count; value_of("-j", count) || value_of("--jobs", count)) {
            unsigned long jobs = 0;
            if (result.error.empty() &&
                !parse_count(count, std::numeric_limits<unsigned>::max(), jobs))
                result.error = "the job count must be a positive number, not " + count;
            if (!result.error.empty())
                return result;
            opts.jobs = static_cast<unsigned>(jobs);
        } else if (std::string count; value_of("--max-pixels", count)) {
            unsigned long pixels = 0;
            if (result.error.empty() &&
                !parse_count(count, std::numeric_limits<unsigned long>::max(), pixels))
                result.error = "the pixel limit must be a positive number, not " + count;
            if (!result.error.empty())
                return result;
            opts.max_pixels = pixels;
        } else if (std::string size; value_of("--memory", size)) {
            if (result.error.empty() &&
                !parse_count(size, std::numeric_limits<unsigned long>::max() >> 20, opts.memory_mib))
                result.error = "the memory size must be a positive number of MiB, not " + size;
            if (!result.error.empty())
                return result;
        } else if (std::string text; value_of("--shard", text)) {
            if (result.error.empty() && !parse_shard(text, opts.part))
                result.error = "the shard must be K/N with 0 <= K < N, not " + text;
            if (!result.error.empty())
                return result;
        } else {
            result.error = "unknown option " + arg;
            return result;
        }
    }
    if (opts.neural && !small_given)
        opts.find_small = false;
    if (opts.help || opts.version)
        result.error.clear();
    else if (opts.neural && opts.upright)
        result.error = "--neural takes no --upright";
    else if (opts.merge && (!opts.files_from.empty() || opts.part.count > 1))
        result.error = "--merge takes dataset files, not --files-from or --shard";
    else if (opts.merge && opts.paths.empty())
        result.error = "no dataset to merge given";
    else if (opts.paths.empty() && opts.files_from.empty())
        result.error = "no image or folder given";
    return result;
}

std::string usage_text(const std::string& program)
{
    return "Usage: " + program + " [options] PATH...\n"
           "       " + program + " [options] --files-from FILE [PATH...]\n"
           "       " + program + " --merge DATASET... [-o FILE]\n"
           "Finds the faces in every image PATH and in every image under every folder\n"
           "PATH (searched recursively, files taken by their content: PNG, JPEG, BMP,\n"
           "DNG) and writes them as an XML image dataset.\n"
           "\n"
           "  --small         also search the image enlarged twice (default)\n"
           "  --no-small      do not\n"
           "  --very-small    also search the image enlarged four times\n"
           "  --neural        search with dlib's CNN face model (finds turned faces);\n"
           "                  --small is then off unless given, and enlarges once\n"
           "  --models DIR    folder of the model files (default: the working folder\n"
           "                  when it holds faces_large.dat, else the installed\n"
           "                  models, ../share/velmar/models from the program)\n"
           "  --files-from FILE  also take the paths listed in FILE, one per line\n"
           "                  (\"-\": standard input), after the PATHs; may be given\n"
           "                  more than once, the lists are taken in that order\n"
           "  -0              the --files-from lists are NUL-separated (find -print0)\n"
           "  --shard K/N     process only every N-th image of the list, starting\n"
           "                  with image K (from 0), so that N machines share a\n"
           "                  collection; --merge puts their datasets together\n"
           "  --merge         merge the XML datasets DATASET... (written by the\n"
           "                  shards of one list) into one, images in file name\n"
           "                  order: for a folder or a sorted list, the bytes the\n"
           "                  whole run writes\n"
           "  --upright       search a JPEG turned as its EXIF orientation shows it;\n"
           "                  the boxes stay in the stored pixel grid (default: off,\n"
           "                  the image is searched as stored, as the window does)\n"
           "  -o FILE         write to FILE (default: standard output); FILE is\n"
           "                  replaced only when the run ends\n"
           "  --csv           write path,left,top,right,bottom,confidence,model per\n"
           "                  face instead\n"
           "  -j, --jobs N    work on N images at once (default: one per hardware\n"
           "                  thread); the output is the same for every N\n"
           "  --memory MIB    start fewer images at once when their detections\n"
           "                  would need more than about MIB MiB together\n"
           "                  (default: half of the physical memory)\n"
           "  --max-pixels N  skip images of more than N pixels (default 100000000);\n"
           "                  images whose detection alone would need more than\n"
           "                  half of the physical memory are skipped too\n"
           "  -q              no progress on standard error\n"
           "  -h, --help      show this text\n"
           "  --version       show the version\n"
           "\n"
           "Progress and skipped files go to standard error, control bytes in their\n"
           "names written as C escapes (\\n, \\t, \\033, ...).\n"
           "\n"
           "Exit status: 0 every image processed, 1 some skipped (a file or a folder),\n"
           "2 usage, model, list or output error.\n";
}

}  // namespace velmar::find
