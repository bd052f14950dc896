#include "options.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <map>
#include <set>
#include <system_error>

#include <CLI/CLI.hpp>

#include "app/find/manual_summary.h"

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

// ensures: returns true and sets `number` when `text` is a decimal number
//          written with digits and a point only (no sign, exponent or
//          blanks).
bool parse_decimal(const std::string& text, double& number)
{
    if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos)
        return false;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (*end != '\0')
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

// ensures: returns the last of the comma-separated names of `doc`, the one
//          the option is known by here ("--jobs" for "-j, --jobs").
std::string key_of(const option_doc& doc)
{
    const std::size_t comma = doc.names.rfind(", ");
    return comma == std::string::npos ? doc.names : doc.names.substr(comma + 2);
}

// ensures: sets the field of `opts` that the option `key` stands for from
//          `value` (empty for an option without one), and returns an empty
//          string, or returns what is wrong with the value.
std::string apply(const std::string& key, const std::string& value, options& opts, bool& small_given,
                  unsigned long& min_face)
{
    // The options that only switch something on.
    const std::map<std::string, bool options::*> switches = {
        {"--help", &options::help},       {"-q", &options::quiet},
        {"--version", &options::version}, {"-0", &options::nul_separated},
        {"--merge", &options::merge},     {"--people", &options::people},
        {"--xmp", &options::xmp},
    };
    unsigned long number = 0;
    opts.format_given = opts.format_given || key == "--csv" || key == "--jsonl" || key == "--format";
    if (const auto on = switches.find(key); on != switches.end())
        opts.*(on->second) = true;
    else if (key == "--small" || key == "--no-small" || key == "--very-small") {
        // After --min-face: these count, from the levels it would have set.
        if (min_face > 0)
            opts.search.levels = options_for_min_face(opts.search.engine, static_cast<long>(min_face)).levels;
        min_face = 0;
        if (key == "--small")
            opts.search.levels.find_small = small_given = true;
        else if (key == "--no-small")
            opts.search.levels.find_small = false;
        else
            opts.search.levels.find_very_small = true;
    } else if (key == "--min-face") {
        if (!parse_count(value, max_min_face, min_face) || min_face < velmar::search_window / 4)
            return "the smallest face must be a number of pixels from " +
                   std::to_string(velmar::search_window / 4) + " to " + std::to_string(max_min_face) +
                   ", not " + value;
    }
    else if (key == "--neural")
        opts.search.engine = velmar::search_engine::neural;
    else if (key == "--engine") {
        const std::map<std::string, velmar::search_engine> engines = {
            {"hog", velmar::search_engine::hog},
            {"dlib-cnn", velmar::search_engine::neural},
            {"yunet", velmar::search_engine::yunet}};
        const auto engine = engines.find(value);
        if (engine == engines.end())
            return "the engine must be hog, dlib-cnn or yunet, not " + value;
        opts.search.engine = engine->second;
    }
    else if (key == "--upright")
        opts.search.upright = true;
    else if (key == "--csv")
        opts.format = output_format::csv;
    else if (key == "--jsonl")
        opts.format = output_format::jsonl;
    else if (key == "--format") {
        const std::map<std::string, output_format> formats = {
            {"xml", output_format::xml}, {"csv", output_format::csv}, {"jsonl", output_format::jsonl}};
        const auto format = formats.find(value);
        if (format == formats.end())
            return "the format must be xml, csv or jsonl, not " + value;
        opts.format = format->second;
    }
    else if (key == "--models")
        opts.models_dir = value;
    else if (key == "-o")
        opts.output = value;
    else if (key == "--update")
        opts.update = value;
    else if (key == "--files-from") {
        const auto& lists = opts.files_from;
        if (value == "-" && std::find(lists.begin(), lists.end(), value) != lists.end())
            return "standard input can be read as a list only once";
        opts.files_from.push_back(value);
    } else if (key == "--jobs") {
        if (!parse_count(value, std::numeric_limits<unsigned>::max(), number))
            return "the job count must be a positive number, not " + value;
        opts.jobs = static_cast<unsigned>(number);
    } else if (key == "--max-pixels") {
        if (!parse_count(value, std::numeric_limits<unsigned long>::max(), opts.max_pixels))
            return "the pixel limit must be a positive number, not " + value;
    } else if (key == "--memory") {
        if (!parse_count(value, std::numeric_limits<unsigned long>::max() >> 20, opts.memory_mib))
            return "the memory size must be a positive number of MiB, not " + value;
    } else if (key == "--crops") {
        opts.crops.folder = value;
    } else if (key == "--html") {
        opts.html = value;
    } else if (key == "--crop-size") {
        // A crop of 8192 pixels a side is 200 MB; a larger one is no face
        // crop anyone asks for, and would take gigabytes outside the budget.
        if (!parse_count(value, max_crop_size, opts.crops.size))
            return "the crop size must be a positive number up to " + std::to_string(max_crop_size) +
                   ", not " + value;
    } else if (key == "--crop-margin") {
        double margin = 0;
        if (!parse_decimal(value, margin) || !(margin >= 0 && margin <= 10))
            return "the crop margin must be a decimal number from 0 to 10, not " + value;
        opts.crops.margin = margin;
    } else if (key == "--people-threshold") {
        double threshold = 0;
        if (!parse_decimal(value, threshold) || !(threshold > 0 && threshold <= 2))
            return "the people threshold must be a decimal number above 0 and at most 2, not " + value;
        opts.people_threshold = threshold;
    } else if (key == "--shard") {
        if (!parse_shard(value, opts.part))
            return "the shard must be K/N with 0 <= K < N, not " + value;
    }
    return {};
}

// ensures: returns an error naming the first option before "--" in `args`
//          given an empty attached value ("--models="; CLI11 would take the
//          next argument as its value), else the empty string.
std::string empty_attached_value(const std::vector<std::string>& args)
{
    for (const auto& arg : args) {
        if (arg == "--")
            break;
        if (arg.size() > 2 && arg.compare(0, 2, "--") == 0 && arg.find('=') == arg.size() - 1)
            return "option " + arg.substr(0, arg.size() - 1) + " needs a value";
    }
    return {};
}

}  // namespace

std::vector<option_doc> option_docs()
{
    return {
        {"--small", "",
         "find faces from about 40 pixels (default): the HOG bank\n"
         "and the CNN also search the image enlarged twice",
         "velmar-find --small -o faces.xml photos/"},
        {"--no-small", "", "find faces from about 80 pixels",
         "velmar-find --no-small -o faces.xml photos/"},
        {"--very-small", "",
         "also find faces from about 20 pixels: the HOG bank and\n"
         "the CNN also search the image enlarged four times",
         "velmar-find --very-small -o faces.xml group.jpg"},
        {"--min-face", "N",
         "find faces of N pixels and larger (at least 20): below\n"
         "80 as --small (from 40) or --very-small do, from 80\n"
         "the photo alone, reduced by 80/N, so large faces cost\n"
         "little; --small, --no-small and --very-small after it\n"
         "count instead",
         "velmar-find --min-face 160 -o faces.xml photos/"},
        {"--engine", "NAME",
         "what searches the photos: yunet (default; the YuNet\n"
         "detector finds turned and small faces at little cost,\n"
         "the photo searched at the scale where the smallest face\n"
         "wanted, 40 pixels with --small, 20 with --very-small,\n"
         "80 with neither, or --min-face N, is the net's smallest;\n"
         "it reads face_detection_yunet_2023mar.onnx), hog (the\n"
         "HOG detector bank, as the window searches) or dlib-cnn\n"
         "(dlib's CNN face model, as --neural)",
         "velmar-find --engine yunet -o faces.xml photos/"},
        {"--neural", "",
         "search with dlib's CNN face model (finds turned faces);\n"
         "--small is then off unless given, and enlarges once",
         "velmar-find --neural -o faces.xml photos/"},
        {"--models", "DIR",
         "folder of the model files (default: the working folder\n"
         "when it holds faces_large.dat, else the installed\n"
         "models, ../share/velmar/models from the program)",
         "velmar-find --models /opt/velmar/models -o faces.xml photos/"},
        {"--files-from", "FILE",
         "also take the paths listed in FILE, one per line\n"
         "(\"-\": standard input), after the PATHs; may be given\n"
         "more than once, the lists are taken in that order",
         "velmar-find --files-from list.txt -o faces.xml"},
        {"-0", "", "the --files-from lists are NUL-separated (find -print0)",
         "find photos/ -name '*.jpg' -print0 | velmar-find -0 --files-from - -o faces.xml"},
        {"--shard", "K/N",
         "process only every N-th image of the list, starting\n"
         "with image K (from 0), so that N machines share a\n"
         "collection; --merge puts their datasets together",
         "velmar-find --shard 0/3 -o part0.xml photos/"},
        {"--merge", "",
         "merge the XML datasets DATASET... (written by the\n"
         "shards of one list) into one, images in file name\n"
         "order: for a folder or a sorted list, the bytes the\n"
         "whole run writes",
         "velmar-find --merge part0.xml part1.xml part2.xml -o all.xml"},
        {"--upright", "",
         "search a photo turned as its stored orientation shows\n"
         "it (JPEG, HEIF: EXIF; TIFF, camera raw: the TIFF tag);\n"
         "the boxes stay in the stored pixel grid (default: off,\n"
         "the image is searched as stored, as the window does);\n"
         "a HOG bank's option: without --engine, the HOG bank\n"
         "searches",
         "velmar-find --upright -o faces.xml IMG_0001.HEIC photos/"},
        {"-o", "FILE",
         "write to FILE (default: standard output); FILE is\n"
         "replaced only when the run ends, its journal\n"
         "FILE.journal holding the output so far",
         "velmar-find -o faces.xml photos/ extra.jpg"},
        {"--update", "FILE",
         "reuse the records of FILE, an earlier output (and of\n"
         "its journal FILE.journal), for the images whose size\n"
         "and mtime are unchanged, search the others, and\n"
         "write the whole output to -o, else to FILE itself",
         "velmar-find --update faces.xml photos/"},
        {"--format", "FMT",
         "the output format: xml (default, dlib's image dataset),\n"
         "csv or jsonl; the last of --format, --csv and --jsonl\n"
         "counts",
         "velmar-find --format jsonl -o faces.jsonl photos/"},
        {"--csv", "",
         "write path,left,top,right,bottom,confidence,model,\n"
         "size,mtime per face instead, face fields empty for an\n"
         "image without faces (--format csv)",
         "velmar-find --csv photos/ > faces.csv"},
        {"--jsonl", "",
         "write one JSON object per image instead, a skipped\n"
         "image as {\"path\":...,\"error\":...} (--format jsonl)",
         "velmar-find --jsonl -q photos/ | jq -c .path"},
        {"--crops", "DIR",
         "also write each face as a JPEG into the folder DIR,\n"
         "named STEM_HASH_LEFT_TOP_RIGHT_BOTTOM.jpg (the photo's\n"
         "name, a hash of its path, the face's box)",
         "velmar-find --crops crops/ -o faces.xml photos/"},
        {"--crop-margin", "F",
         "with --crops, the margin of a crop on each side, times\n"
         "the box's side (default 0.25); clipped at the photo's edges",
         "velmar-find --crops crops/ --crop-margin 0.5 -o faces.xml photos/"},
        {"--crop-size", "N",
         "with --crops, scale each crop so that its longer side\n"
         "is N pixels, up to 8192 (default: as found)",
         "velmar-find --crops crops/ --crop-size 160 -o faces.xml photos/"},
        {"--html", "DIR",
         "also write a contact sheet: DIR/index.html shows each\n"
         "photo as a thumbnail (DIR/thumbs) with its boxes, with\n"
         "filters and pages; DIR is made when missing",
         "velmar-find --html sheet/ -o faces.xml photos/"},
        {"--people", "",
         "also group the faces by person (dlib's 5-point landmarks\n"
         "and face recognition net): each face grouped with\n"
         "others gets a person number, 1 for the largest group",
         "velmar-find --people --jsonl -o faces.jsonl photos/"},
        {"--people-threshold", "T",
         "with --people, faces closer than T are taken for the\n"
         "same person (default 0.55; higher joins more)",
         "velmar-find --people --people-threshold 0.5 -o faces.xml photos/"},
        {"--xmp", "",
         "also write each photo's faces as face regions into its\n"
         "XMP sidecar, PHOTO.xmp (named \"Person K\" with --people)",
         "velmar-find --people --xmp -o faces.xml photos/"},
        {"-j, --jobs", "N",
         "work on N images at once (default: one per hardware\n"
         "thread); the output is the same for every N",
         "velmar-find -j 2 -o faces.xml photos/"},
        {"--memory", "MIB",
         "start fewer images at once when their detections\n"
         "would need more than about MIB MiB together\n"
         "(default: half of the physical memory)",
         "velmar-find --memory 2048 -o faces.xml photos/"},
        {"--max-pixels", "N",
         "skip images of more than N pixels (default 100000000);\n"
         "images whose detection alone would need more than\n"
         "half of the physical memory are skipped too",
         "velmar-find --max-pixels 50000000 -o faces.xml photos/"},
        {"-q", "", "no progress on standard error",
         "velmar-find -q -o faces.xml photos/"},
        {"-h, --help", "", "show this text",
         "velmar-find --help"},
        {"--version", "", "show the version",
         "velmar-find --version"},
    };
}

parse_result parse_options(const std::vector<std::string>& args)
{
    CLI::App app;
    app.set_help_flag();
    app.allow_extras();
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.option_defaults()->disable_flag_override();
    std::map<const CLI::Option*, std::string> keys;
    for (const option_doc& doc : option_docs()) {
        std::string names = doc.names;
        names.erase(std::remove(names.begin(), names.end(), ' '), names.end());
        CLI::Option* option = doc.argument.empty() ? app.add_flag(names) : app.add_option(names);
        keys[option] = key_of(doc);
    }
    parse_result result;
    options& opts = result.opts;
    // The YuNet detector searches unless another engine is named.
    opts.search.engine = velmar::search_engine::yunet;
    try {
        app.parse(std::vector<std::string>(args.rbegin(), args.rend()));
    } catch (const CLI::ArgumentMismatch& e) {
        // Either a long option without a value given one (--csv=x), or the
        // last argument an option whose value is missing.
        const std::string what = e.what();
        const std::size_t name_end = what.find(" was given a disallowed flag override");
        result.error = name_end != std::string::npos
                           ? "option --" + what.substr(0, name_end) + " takes no value"
                           : "option " + args.back() + " needs a value";
        return result;
    } catch (const CLI::ParseError& e) {
        result.error = e.what();
        return result;
    }

    // The options in the order given, each occurrence with its value.
    std::map<const CLI::Option*, std::size_t> taken;
    bool small_given = false;  // --small named: --neural keeps it
    unsigned long min_face = 0;  // --min-face N, unless a level option came later
    std::set<std::string> given;  // the options named
    for (const CLI::Option* option : app.parse_order()) {
        const auto key = keys.find(option);
        if (key == keys.end())
            continue;
        const std::size_t occurrence = taken[option]++;
        const auto& values = option->results();
        const std::string value =
            option->get_expected_min() > 0 && occurrence < values.size() ? values[occurrence] : "";
        result.error = apply(key->second, value, opts, small_given, min_face);
        if (!result.error.empty())
            return result;
        given.insert(key->second);
    }
    // What CLI11 left are the paths, in order, the first "--" (the end of
    // the options) and, before it, unknown options (and arguments such as
    // "-5", which CLI11 takes for negative numbers).
    bool options_ended = false;
    for (const std::string& arg : app.remaining()) {
        if (!options_ended && arg == "--")
            options_ended = true;
        else if (!options_ended && arg.size() > 1 && arg[0] == '-')
            result.error = "unknown option " + arg;
        else
            opts.paths.push_back(arg);
        if (!result.error.empty())
            return result;
    }
    result.error = empty_attached_value(args);
    if (!result.error.empty())
        return result;

    // --upright names the HOG bank's upright detectors: without an engine
    // named, it searches with that bank.
    if (opts.search.upright && !given.count("--engine") && !given.count("--neural"))
        opts.search.engine = velmar::search_engine::hog;
    const bool neural = opts.search.engine == velmar::search_engine::neural;
    if (min_face > 0) {
        const bool upright = opts.search.upright;
        opts.search = velmar::options_for_min_face(opts.search.engine, static_cast<long>(min_face));
        opts.search.upright = upright;
    } else if (neural && !small_given) {
        opts.search.levels.find_small = false;
    }
    if (opts.help || opts.version)
        result.error.clear();
    else if (neural && opts.search.upright)
        result.error = "--neural takes no --upright";
    else if (opts.search.engine == velmar::search_engine::yunet && opts.search.upright)
        result.error = "--engine yunet takes no --upright";
    else if (opts.merge && (!opts.files_from.empty() || opts.part.count > 1))
        result.error = "--merge takes dataset files, not --files-from or --shard";
    else if (opts.merge && !opts.update.empty())
        result.error = "--merge takes no --update";
    else if (opts.merge && !opts.crops.folder.empty())
        result.error = "--merge takes no --crops";
    else if (opts.merge && !opts.html.empty())
        result.error = "--merge takes no --html";
    else if (opts.merge && opts.people)
        result.error = "--merge takes no --people";
    else if (opts.merge && opts.xmp)
        result.error = "--merge takes no --xmp";
    else if (!opts.update.empty() && !opts.html.empty())
        result.error = "--update takes no --html: the sheet needs every photo searched";
    else if (given.count("--people-threshold") && !opts.people)
        result.error = "--people-threshold takes --people, whose grouping it sets";
    else if ((given.count("--crop-size") || given.count("--crop-margin")) && opts.crops.folder.empty())
        result.error = std::string(given.count("--crop-size") ? "--crop-size" : "--crop-margin") +
                       " takes --crops, whose crops it sets";
    else if (opts.merge && opts.format != output_format::xml)
        result.error = "--merge reads and writes XML datasets only, not CSV or JSON Lines";
    else if (opts.merge && opts.paths.empty())
        result.error = "no dataset to merge given";
    else if (opts.paths.empty() && opts.files_from.empty())
        result.error = "no image or folder given";
    return result;
}

namespace {

// ensures: returns `text` with a line feed in place of the last blank before
//          every 80th column, and one at the end.
std::string wrapped(std::string text)
{
    for (std::size_t start = 0; text.size() - start > 79;) {
        const std::size_t blank = text.rfind(' ', start + 79);
        if (blank == std::string::npos || blank <= start)
            break;
        text[blank] = '\n';
        start = blank + 1;
    }
    return text + "\n";
}

}  // namespace

std::string usage_text(const std::string& program)
{
    std::string text = "Usage: " + program + " [options] PATH...\n"
                       "       " + program + " [options] --files-from FILE [PATH...]\n"
                       "       " + program + " --merge DATASET... [-o FILE]\n"
                       "Finds the faces in every image PATH and in every image under every folder\n"
                       "PATH (searched recursively, files taken by their content) and writes them.\n" +
                       wrapped("Photos it reads: " VELMAR_PHOTO_FORMATS ".") +
                       wrapped("What it writes: " VELMAR_OUTPUT_FORMATS ".") + "\n";
    const std::size_t column = 16;  // the width of the names before their description
    for (const option_doc& doc : option_docs()) {
        std::string names = doc.names + (doc.argument.empty() ? "" : " " + doc.argument);
        names.resize(std::max(column, names.size() + 2), ' ');
        std::string help = doc.help;
        for (std::size_t at = 0; (at = help.find('\n', at)) != std::string::npos; at += column + 3)
            help.insert(at + 1, column + 2, ' ');
        text += "  " + names + help + "\n";
    }
    return text + "\n"
                  "Progress and skipped files go to standard error, control bytes in their\n"
                  "names written as C escapes (\\n, \\t, \\033, ...).\n"
                  "\n"
                  "Exit status: 0 every image processed, 1 some skipped (a file or a folder),\n"
                  "2 usage, model, list or output error.\n";
}

std::uint64_t memory_budget(const options& opts)
{
    if (opts.memory_mib > 0)
        return std::uint64_t{opts.memory_mib} << 20;
    return velmar::physical_memory() / 2;
}

std::string default_models_folder(const std::string& program_file)
{
    std::error_code error;
    if (program_file.empty() || std::filesystem::exists("faces_large.dat", error))
        return ".";
    const std::filesystem::path prefix =
        std::filesystem::path(program_file).parent_path().parent_path();
    return (prefix / "share" / "velmar" / "models").string();
}

}  // namespace velmar::find
