/*
 * Turns the command line of velmar-find into an options value, and prints its usage text from the
 * same table of options. Arguments are first split into options and paths, then the setter of each
 * option runs in the order given on a shared parse_state, and only after the last one are the
 * choices settled that depend on several options together. Conflicts are tested on that settled
 * state. The option table feeds the parser, the usage text and option_docs() alike, so an option
 * is added or changed in one row. Two helpers at the end work out the memory budget and the
 * default models folder.
 */
#include "options.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <system_error>

#include "app/find/manual_summary.h"

namespace velmar::find {

namespace {

// ensures: returns true and sets `number` when `text` is a positive decimal
//          number no larger than `max`.
bool parse_count(const std::string& text, unsigned long max, unsigned long& number)
{
    // The digit test comes before strtoul because strtoul accepts leading blanks and a sign: "-1"
    // would otherwise come back as the largest unsigned long instead of being refused.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    // strtoul sets errno on overflow but does not clear it on success, so an older error would
    // otherwise make a good number look wrong.
    errno = 0;
    const unsigned long value = std::strtoul(text.c_str(), nullptr, 10);
    // The errno test matters where `max` is the type's own maximum, as for --max-pixels: an
    // overflowing text yields exactly that maximum and would pass the comparison. Zero is refused
    // too, so callers can use 0 for "not given".
    if (errno != 0 || value == 0 || value > max)
        return false;
    // `number` is written only on success, so a refused text leaves the caller's value as it was.
    number = value;
    return true;
}

// ensures: returns true and sets `number` when `text` is a decimal number
//          written with digits and a point only (no sign, exponent or
//          blanks).
bool parse_decimal(const std::string& text, double& number)
{
    // Letters are refused here because strtod also reads "inf", "nan", hexadecimal and exponent
    // forms. What remains can still be malformed, such as "1.2.3" or a lone ".".
    if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos)
        return false;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // strtod stops at the first character it cannot use: for "1.2.3" `end` stands on the second
    // point, and for "." it stays at the start, so both are refused. An overflowing run of digits
    // does pass, as infinity, which makes a range check by the caller necessary.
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
    // The first character that is not a digit must be the slash itself, and digits alone may
    // follow it. That refuses "/3", "a/3", "1/2/3" and "-1/3"; an empty N as in "1/" gets through
    // here and is refused by parse_count() below.
    if (slash == 0 || slash == std::string::npos ||
        text.find_first_not_of("0123456789") != slash ||
        text.find_first_not_of("0123456789", slash + 1) != std::string::npos)
        return false;
    unsigned long count = 0;
    if (!parse_count(text.substr(slash + 1), std::numeric_limits<unsigned long>::max(), count))
        return false;
    // N is read before K because K is checked against it.
    const std::string index_text = text.substr(0, slash);
    unsigned long index = 0;
    // parse_count() refuses zero, but shard 0 is valid, so an index of zeros only skips the call
    // and keeps 0. For "2/3" the limit is 3 - 1 = 2 and passes, while "3/3" fails. For "0/1" the
    // limit would be 0, but the call is not reached.
    if (index_text.find_first_not_of('0') != std::string::npos &&
        !parse_count(index_text, count - 1, index))
        return false;
    part = {index, count};
    return true;
}

// What the reading of the arguments carries from option to option.
struct parse_state {
    // Filled by the setters as they run. Until parse_options() has settled the engine and the
    // levels, `opts.search` can still hold values that a later step replaces.
    options opts;
    bool small_given = false;     // --small named: --neural keeps it
    unsigned long min_face = 0;   // --min-face N, unless a level option came later
    std::set<std::string> given;  // the options named, each by its last name
};

// requires: value is the option's value, "" for an option without one.
// ensures: sets what the option stands for in `state` and returns "", or
//          returns what is wrong with the value.
using option_setter = std::function<std::string(const std::string& value, parse_state& state)>;

// One option: how the usage text and the manuals show it, and what it sets.
struct option_row {
    // An empty `argument` means that the option takes no value. split() decides by this whether to
    // consume the next argument, so it must agree with what `set` expects.
    option_doc doc;
    // A text other than "" ends parse_options() at once with that text as the error, so later
    // options are not applied.
    option_setter set;
};

// The setter of an option without a value that turns on one bool. It holds a pointer to the
// member, not to an object, so the same table row works for whatever parse_state is passed in.
option_setter switch_option(bool options::*field)
{
    return [field](const std::string&, parse_state& state) {
        state.opts.*field = true;
        return std::string();
    };
}

// The setter of an option whose text is stored unchecked; a second use replaces the first.
option_setter text_option(std::string options::*field)
{
    return [field](const std::string& value, parse_state& state) {
        state.opts.*field = value;
        return std::string();
    };
}

// The shortcut of the format whose --format value is `option`.
option_setter format_option(const char* option)
{
    // Overwrites the same two fields as --format, which is how the last of the three counts.
    // `option` must be a name format_named() knows: the result is stored without the null test
    // that --format makes. Only the pointer is captured, so the text must outlive the setter, as a
    // literal does.
    return [option](const std::string&, parse_state& state) {
        state.opts.format = format_named(option);
        state.opts.format_given = true;
        return std::string();
    };
}

// What a level option asks for. `small` and `very_small` each turn on a flag of their own, while
// `normal` turns off the small one.
enum class level { normal, small, very_small };

// --small, --no-small, --very-small: after --min-face they count, from the
// levels it would have set.
option_setter level_option(level chosen)
{
    return [chosen](const std::string&, parse_state& state) {
        velmar::search_options& search = state.opts.search;
        // With "--min-face 160 --small" the levels for 160 are worked out first and find_small is
        // then set on top of them, so the earlier option still shows in the fields this one does
        // not touch.
        if (state.min_face > 0)
            search.levels = options_for_min_face(search.engine, static_cast<long>(state.min_face)).levels;
        // Back to 0 so that parse_options() does not rebuild the search options from --min-face at
        // the end and undo the level chosen here. A --min-face that comes after this option sets
        // it again and so wins.
        state.min_face = 0;
        // small_given is set along with the flag, since the flag alone cannot tell a --small that
        // was named from a default when the neural engine is settled.
        if (chosen == level::small)
            search.levels.find_small = state.small_given = true;
        else if (chosen == level::normal)
            search.levels.find_small = false;
        else
            search.levels.find_very_small = true;
        return std::string();
    };
}

// ensures: returns every option velmar-find takes, in the order the usage
//          text lists them: its names and texts, and what it sets.
std::vector<option_row> option_table()
{
    // Each row gives the names, the argument, the help text, an example and then the setter. Where
    // an option has a short and a long name the long one must come last, because the last name is
    // the one recorded in parse_state::given and looked up by the conflicts. Line feeds in a help
    // text are indented by usage_text(), so the texts themselves carry no indentation.
    return {
        {{"--small", "",
         "find faces from about 40 pixels (default): the HOG bank\n"
         "and the CNN also search the image enlarged to twice\n"
         "its sides",
         "velmar-find --small -o faces.xml photos/"},
         level_option(level::small)},
        {{"--no-small", "", "find faces from about 80 pixels",
         "velmar-find --no-small -o faces.xml photos/"},
         level_option(level::normal)},
        {{"--very-small", "",
         "also find faces from about 20 pixels: the HOG bank and\n"
         "the CNN also search the image enlarged to four times\n"
         "its sides",
         "velmar-find --very-small -o faces.xml group.jpg"},
         level_option(level::very_small)},
        {{"--min-face", "N",
         "find faces of N pixels and larger (at least 20): below\n"
         "80 as --small (from 40) or --very-small do, from 80\n"
         "the photo alone, reduced by 80/N, so large faces cost\n"
         "little; --small, --no-small and --very-small after it\n"
         "count instead",
         "velmar-find --min-face 160 -o faces.xml photos/"},
         [](const std::string& value, parse_state& state) {
             // The number goes straight into parse_state, where a value above 0 is what marks
             // --min-face as in force. The search options are not touched yet, as the engine may
             // still be named later. The help text states the lower limit as 20, so it has to
             // follow if search_window changes.
             if (!parse_count(value, max_min_face, state.min_face) || state.min_face < velmar::search_window / 4)
                 return "the smallest face must be a number of pixels from " +
                        std::to_string(velmar::search_window / 4) + " to " + std::to_string(max_min_face) +
                        ", not " + value;
             return std::string();
         }},
        {{"--engine", "NAME",
         "what searches the photos: yunet (default; the YuNet\n"
         "detector finds turned and small faces at little cost,\n"
         "the photo searched at the scale where the smallest face\n"
         "wanted, 40 pixels with --small, 20 with --very-small,\n"
         "80 with neither, or --min-face N, is the net's smallest;\n"
         "it reads face_detection_yunet_2023mar.onnx), hog (the\n"
         "HOG detector bank, as the window searches) or dlib-cnn\n"
         "(dlib's CNN face model, as --neural)",
         "velmar-find --engine yunet -o faces.xml photos/"},
         [](const std::string& value, parse_state& state) {
             // "dlib-cnn" gives the same engine value as --neural, so the rules that
             // parse_options() and the conflicts apply to the neural engine hold for both
             // spellings.
             const std::map<std::string, velmar::search_engine> engines = {
                 {"hog", velmar::search_engine::hog},
                 {"dlib-cnn", velmar::search_engine::neural},
                 {"yunet", velmar::search_engine::yunet}};
             const auto engine = engines.find(value);
             if (engine == engines.end())
                 return "the engine must be hog, dlib-cnn or yunet, not " + value;
             state.opts.search.engine = engine->second;
             return std::string();
         }},
        {{"--neural", "",
         "search with dlib's CNN face model (finds turned faces);\n"
         "--small is then off unless given",
         "velmar-find --neural -o faces.xml photos/"},
         [](const std::string&, parse_state& state) {
             // Only the engine is set here. Turning the small level off waits until all options
             // are read, so that "--neural --small" and "--small --neural" come out the same.
             state.opts.search.engine = velmar::search_engine::neural;
             return std::string();
         }},
        {{"--models", "DIR",
         "folder of the model files (default: the working folder\n"
         "when it holds faces_large.dat, else the installed\n"
         "models, ../share/velmar/models from the program)",
         "velmar-find --models /opt/velmar/models -o faces.xml photos/"},
         text_option(&options::models_dir)},
        {{"--files-from", "FILE",
         "also take the paths listed in FILE, one per line\n"
         "(\"-\": standard input), after the PATHs; may be given\n"
         "more than once, the lists are taken in that order",
         "velmar-find --files-from list.txt -o faces.xml"},
         [](const std::string& value, parse_state& state) {
             // Standard input is used up by its first reading, so "-" may stand in the list once.
             // A named file may be repeated.
             auto& lists = state.opts.files_from;
             if (value == "-" && std::find(lists.begin(), lists.end(), value) != lists.end())
                 return std::string("standard input can be read as a list only once");
             lists.push_back(value);
             return std::string();
         }},
        {{"-0", "", "the --files-from lists are NUL-separated (find -print0)",
         "find photos/ -name '*.jpg' -print0 | velmar-find -0 --files-from - -o faces.xml"},
         switch_option(&options::nul_separated)},
        {{"--shard", "K/N",
         "process only every N-th image of the list, starting\n"
         "with image K (from 0), so that N machines share a\n"
         "collection; --merge puts their datasets together",
         "velmar-find --shard 0/3 -o part0.xml photos/"},
         [](const std::string& value, parse_state& state) {
             if (!parse_shard(value, state.opts.part))
                 return "the shard must be K/N with 0 <= K < N, not " + value;
             return std::string();
         }},
        {{"--merge", "",
         "merge the XML datasets DATASET... (written by the\n"
         "shards of one list) into one, images in file name\n"
         "order: for a folder or a sorted list, the bytes the\n"
         "whole run writes",
         "velmar-find --merge part0.xml part1.xml part2.xml -o all.xml"},
         switch_option(&options::merge)},
        {{"--upright", "",
         "search a photo turned as its stored orientation shows\n"
         "it (JPEG, HEIF: EXIF; TIFF, camera raw: the TIFF tag);\n"
         "the boxes stay in the stored pixel grid (default: off,\n"
         "the image is searched as stored, as the window does);\n"
         "a HOG bank's option: without --engine, the HOG bank\n"
         "searches",
         "velmar-find --upright -o faces.xml IMG_0001.HEIC photos/"},
         [](const std::string&, parse_state& state) {
             // Only the flag is set here; whether the HOG bank takes over is decided after the
             // last option, since --engine or --neural may still follow.
             state.opts.search.upright = true;
             return std::string();
         }},
        {{"-o", "FILE",
         "write to FILE (default: standard output); FILE is\n"
         "replaced only when the run ends, its journal\n"
         "FILE.journal holding the output so far",
         "velmar-find -o faces.xml photos/ extra.jpg"},
         text_option(&options::output)},
        {{"--update", "FILE",
         "reuse the records of FILE, an earlier output (and of\n"
         "its journal FILE.journal), for the images whose size\n"
         "and mtime are unchanged, search the others, and\n"
         "write the whole output to -o, else to FILE itself",
         "velmar-find --update faces.xml photos/"},
         text_option(&options::update)},
        {{"--format", "FMT",
         "the output format: xml (default, dlib's image dataset),\n"
         "csv or jsonl; the last of --format, --csv and --jsonl\n"
         "counts",
         "velmar-find --format jsonl -o faces.jsonl photos/"},
         [](const std::string& value, parse_state& state) {
             const dataset_format* format = format_named(value);
             if (!format) {
                 std::string names;
                 const auto& all = dataset_formats();
                 // Joins the names as a sentence would: the first has nothing before it, the last
                 // has " or " and those between have ", ", so three names a, b and c read "a, b or
                 // c".
                 for (std::size_t i = 0; i < all.size(); ++i)
                     names += (i == 0 ? "" : i + 1 == all.size() ? " or " : ", ") + std::string(all[i]->option());
                 return "the format must be " + names + ", not " + value;
             }
             state.opts.format = format;
             state.opts.format_given = true;
             return std::string();
         }},
        {{"--csv", "",
         "write path,left,top,right,bottom,confidence,model,\n"
         "size,mtime,search per face instead (and person with\n"
         "--people), face fields empty for an image without\n"
         "faces (--format csv)",
         "velmar-find --csv photos/ > faces.csv"},
         format_option("csv")},
        {{"--jsonl", "",
         "write one JSON object per image instead, a skipped\n"
         "image as {\"path\":...,\"error\":...} (--format jsonl)",
         "velmar-find --jsonl -q photos/ | jq -c .path"},
         format_option("jsonl")},
        {{"--crops", "DIR",
         "also write each face as a JPEG into the folder DIR,\n"
         "named STEM_HASH_LEFT_TOP_RIGHT_BOTTOM.jpg (the photo's\n"
         "name, a hash of its path, the face's box)",
         "velmar-find --crops crops/ -o faces.xml photos/"},
         [](const std::string& value, parse_state& state) {
             state.opts.crops.folder = value;
             return std::string();
         }},
        {{"--crop-margin", "F",
         "with --crops, the margin of a crop on each side, times\n"
         "the box's side (default 0.25); clipped at the photo's edges",
         "velmar-find --crops crops/ --crop-margin 0.5 -o faces.xml photos/"},
         [](const std::string& value, parse_state& state) {
             double margin = 0;
             // 0 is allowed and gives a crop without a margin. The upper limit also catches the
             // infinity that parse_decimal() returns for an overflowing number.
             if (!parse_decimal(value, margin) || !(margin >= 0 && margin <= 10))
                 return "the crop margin must be a decimal number from 0 to 10, not " + value;
             state.opts.crops.margin = margin;
             return std::string();
         }},
        {{"--crop-size", "N",
         "with --crops, scale each crop so that its longer side\n"
         "is N pixels, up to 8192 (default: as found)",
         "velmar-find --crops crops/ --crop-size 160 -o faces.xml photos/"},
         [](const std::string& value, parse_state& state) {
             // A crop of 8192 pixels a side is 200 MB; a larger one is no face
             // crop anyone asks for, and would take gigabytes outside the budget.
             if (!parse_count(value, max_crop_size, state.opts.crops.size))
                 return "the crop size must be a positive number up to " + std::to_string(max_crop_size) +
                        ", not " + value;
             return std::string();
         }},
        {{"--html", "DIR",
         "also write a contact sheet: DIR/index.html shows each\n"
         "photo as a thumbnail (DIR/thumbs) with its boxes, with\n"
         "filters and pages; DIR is made when missing",
         "velmar-find --html sheet/ -o faces.xml photos/"},
         text_option(&options::html)},
        {{"--people", "",
         "also group the faces by person (dlib's 5-point landmarks\n"
         "and face recognition net): each face grouped with\n"
         "others gets a person number, 1 for the largest group",
         "velmar-find --people --jsonl -o faces.jsonl photos/"},
         switch_option(&options::people)},
        {{"--people-threshold", "T",
         "with --people, faces closer than T are taken for the\n"
         "same person (default 0.55; higher joins more)",
         "velmar-find --people --people-threshold 0.5 -o faces.xml photos/"},
         [](const std::string& value, parse_state& state) {
             double threshold = 0;
             // Unlike the crop margin, 0 is refused here: the range is open at the bottom and
             // closed at 2.
             if (!parse_decimal(value, threshold) || !(threshold > 0 && threshold <= 2))
                 return "the people threshold must be a decimal number above 0 and at most 2, not " + value;
             state.opts.people_threshold = threshold;
             return std::string();
         }},
        {{"--xmp", "",
         "also write each photo's faces as face regions into its\n"
         "XMP sidecar, PHOTO.xmp (named \"Person K\" with --people)",
         "velmar-find --people --xmp -o faces.xml photos/"},
         switch_option(&options::xmp)},
        {{"-j, --jobs", "N",
         "work on N images at once (default: one per hardware\n"
         "thread); the output is the same for every N",
         "velmar-find -j 2 -o faces.xml photos/"},
         [](const std::string& value, parse_state& state) {
             unsigned long number = 0;
             // Limiting the value to the range of unsigned is what makes the cast below lossless
             // where unsigned long is wider.
             if (!parse_count(value, std::numeric_limits<unsigned>::max(), number))
                 return "the job count must be a positive number, not " + value;
             state.opts.jobs = static_cast<unsigned>(number);
             return std::string();
         }},
        {{"--memory", "MIB",
         "start fewer images at once when their detections\n"
         "would need more than about MIB MiB together\n"
         "(default: half of the physical memory)",
         "velmar-find --memory 2048 -o faces.xml photos/"},
         [](const std::string& value, parse_state& state) {
             // The limit is the largest number of MiB whose count of bytes still fits in an
             // unsigned long, so the shift by 20 in memory_budget() cannot overflow.
             if (!parse_count(value, std::numeric_limits<unsigned long>::max() >> 20, state.opts.memory_mib))
                 return "the memory size must be a positive number of MiB, not " + value;
             return std::string();
         }},
        {{"--max-pixels", "N",
         "skip images of more than N pixels (default 100000000);\n"
         "images whose detection alone would need more than\n"
         "half of the physical memory are skipped too",
         "velmar-find --max-pixels 50000000 -o faces.xml photos/"},
         [](const std::string& value, parse_state& state) {
             if (!parse_count(value, std::numeric_limits<unsigned long>::max(), state.opts.max_pixels))
                 return "the pixel limit must be a positive number, not " + value;
             return std::string();
         }},
        {{"-q", "", "no progress on standard error",
         "velmar-find -q -o faces.xml photos/"},
         switch_option(&options::quiet)},
        {{"-h, --help", "", "show this text",
         "velmar-find --help"},
         switch_option(&options::help)},
        {{"--version", "", "show the version",
         "velmar-find --version"},
         switch_option(&options::version)},
    };
}

// ensures: returns the names of `doc` ("-j" and "--jobs" for "-j, --jobs").
std::vector<std::string> names_of(const option_doc& doc)
{
    std::vector<std::string> names;
    for (std::size_t start = 0;;) {
        const std::size_t comma = doc.names.find(", ", start);
        // For "-j, --jobs" the comma is at 2, giving "-j", and the next start is 4. There no
        // further comma is found, and the very large length passed to substr() is cut to the rest
        // of the text, giving "--jobs". The result thus has at least one name, which the call of
        // back() in parse_options() relies on.
        names.push_back(doc.names.substr(start, comma - start));
        if (comma == std::string::npos)
            return names;
        start = comma + 2;
    }
}

// Two options, or an option and a run, that do not go together: the
// message when `holds` is true of the options read.
struct option_conflict {
    // Called on the settled state, after the engine and the levels are final and the paths are
    // stored.
    std::function<bool(const parse_state&)> holds;
    std::string message;
};

// ensures: returns the conflicts, the first that holds reported.
std::vector<option_conflict> option_conflicts()
{
    using velmar::search_engine;
    // Tests whether an option was named, not what it set: a value equal to the default cannot be
    // told from one that was not given. The name must be the last one in the option's row.
    const auto named = [](const char* name) {
        return [name](const parse_state& s) { return s.given.count(name) > 0; };
    };
    // Narrows a test on the options to runs with --merge. It takes a plain function pointer, so
    // the tests passed in cannot capture anything.
    const auto merge_with = [](bool (*with)(const options&)) {
        return [with](const parse_state& s) { return s.opts.merge && with(s.opts); };
    };
    // The order decides which message is shown when several conflicts hold. "--merge" without
    // paths meets both of the last two rows, and the more exact "no dataset to merge given" has to
    // stand before the general one. The shard test looks for a count above 1, so "--shard 0/1",
    // which is the whole list, does not conflict.
    return {
        {[](const parse_state& s) { return s.opts.search.engine == search_engine::neural && s.opts.search.upright; },
         "--neural takes no --upright"},
        {[](const parse_state& s) { return s.opts.search.engine == search_engine::yunet && s.opts.search.upright; },
         "--engine yunet takes no --upright"},
        {merge_with([](const options& o) { return !o.files_from.empty() || o.part.count > 1; }),
         "--merge takes dataset files, not --files-from or --shard"},
        {merge_with([](const options& o) { return !o.update.empty(); }), "--merge takes no --update"},
        {merge_with([](const options& o) { return !o.crops.folder.empty(); }), "--merge takes no --crops"},
        {merge_with([](const options& o) { return !o.html.empty(); }), "--merge takes no --html"},
        {merge_with([](const options& o) { return o.people; }), "--merge takes no --people"},
        {merge_with([](const options& o) { return o.xmp; }), "--merge takes no --xmp"},
        {[](const parse_state& s) { return !s.opts.update.empty() && !s.opts.html.empty(); },
         "--update takes no --html: the sheet needs every photo searched"},
        {[named](const parse_state& s) { return named("--people-threshold")(s) && !s.opts.people; },
         "--people-threshold takes --people, whose grouping it sets"},
        {[named](const parse_state& s) { return named("--crop-size")(s) && s.opts.crops.folder.empty(); },
         "--crop-size takes --crops, whose crops it sets"},
        {[named](const parse_state& s) { return named("--crop-margin")(s) && s.opts.crops.folder.empty(); },
         "--crop-margin takes --crops, whose crops it sets"},
        {merge_with([](const options& o) { return !o.format->merges(); }),
         "--merge reads and writes XML datasets only, not CSV or JSON Lines"},
        {merge_with([](const options& o) { return o.paths.empty(); }), "no dataset to merge given"},
        {[](const parse_state& s) { return s.opts.paths.empty() && s.opts.files_from.empty(); },
         "no image or folder given"},
    };
}

// An option as given: its row and its value ("" for an option without one).
struct option_given {
    // Points into the table given to split(), so that table must outlive this and must not be
    // changed meanwhile.
    const option_row* row = nullptr;
    std::string value;
};

// The arguments split into options and paths.
struct split_arguments {
    // Kept in the order given, which the setters depend on: a later option overrides an earlier
    // one.
    std::vector<option_given> options;
    std::vector<std::string> paths;
    std::string value_error;    // the first option missing its value or given one it takes none of
    std::string unknown_error;  // the first unknown option
};

// ensures: returns `args` split: "--" ends the options, later arguments
//          and "-" are paths; a long option's value is attached after "="
//          or the next argument; short options may be grouped, and the
//          first of a group that takes a value takes the rest of the group
//          or else the next argument.
split_arguments split(const std::vector<std::string>& args, const std::vector<option_row>& table)
{
    // Each name of an option leads to the same row, so "-j" and "--jobs" are handled alike from
    // here on.
    std::map<std::string, const option_row*> by_name;
    for (const option_row& row : table)
        for (const std::string& name : names_of(row.doc))
            by_name[name] = &row;
    split_arguments out;
    // Keeps the first error of its kind and lets the splitting go on, so that both kinds can be
    // collected and parse_options() can choose which to report.
    const auto note = [](std::string& error, std::string text) {
        if (error.empty())
            error = std::move(text);
    };
    bool ended = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // An empty argument counts as a path, and testing for it first is what allows arg[0] to be
        // read. "-" is caught here too, so in the branches below arg[1] exists.
        if (ended || arg == "-" || arg.empty() || arg[0] != '-') {
            out.paths.push_back(arg);
        } else if (arg == "--") {
            ended = true;
        } else if (arg[1] == '-') {
            // For "--jobs=4" the equals sign is at 6, so the name is "--jobs" and the value "4".
            // Without one, find() returns npos and substr() takes the whole argument as the name.
            const std::size_t equals = arg.find('=');
            const std::string name = arg.substr(0, equals);
            const auto found = by_name.find(name);
            if (found == by_name.end()) {
                note(out.unknown_error, "unknown option " + arg);
                continue;
            }
            // The cases below depend on their order: first those with an equals sign, then options
            // without a value, and only then is the next argument consumed. That argument is taken
            // whatever it looks like, which is how "--files-from -" gets its "-"; the increment of
            // `i` keeps it from being read again as an option or a path.
            const bool takes_value = !found->second->doc.argument.empty();
            if (equals != std::string::npos && !takes_value)
                note(out.value_error, "option " + name + " takes no value");
            else if (equals != std::string::npos && equals + 1 == arg.size())
                note(out.value_error, "option " + name + " needs a value");
            else if (equals != std::string::npos)
                out.options.push_back({found->second, arg.substr(equals + 1)});
            else if (!takes_value)
                out.options.push_back({found->second, ""});
            else if (i + 1 < args.size())
                out.options.push_back({found->second, args[++i]});
            else
                note(out.value_error, "option " + name + " needs a value");
        } else {
            // Reads a group letter by letter: "-qj4" sets -q and then gives -j the value "4",
            // while "-qj 4" takes the value from the next argument.
            for (std::size_t k = 1; k < arg.size(); ++k) {
                const std::string name = std::string("-") + arg[k];
                const auto found = by_name.find(name);
                if (found == by_name.end()) {
                    // The whole argument is named when its first letter is unknown, "-x5" for
                    // example; further on only the letter is, so "-qx5" reports "-x". The rest of
                    // the group is dropped, since it might be the value of the unknown option.
                    note(out.unknown_error, "unknown option " + (k == 1 ? arg : name));
                    break;
                }
                if (found->second->doc.argument.empty()) {
                    out.options.push_back({found->second, ""});
                    continue;
                }
                if (k + 1 < arg.size())
                    out.options.push_back({found->second, arg.substr(k + 1)});
                else if (i + 1 < args.size())
                    out.options.push_back({found->second, args[++i]});
                else
                    note(out.value_error, "option " + name + " needs a value");
                // The option has taken the rest of the group or the next argument, so no letters
                // are left to read as options.
                break;
            }
        }
    }
    return out;
}

}  // namespace

// Copies the texts out of a table built for this call, so the result does not depend on the
// table's lifetime.
std::vector<option_doc> option_docs()
{
    std::vector<option_doc> docs;
    for (const option_row& row : option_table())
        docs.push_back(row.doc);
    return docs;
}

// Errors are reported in a fixed order, not by their place on the command line: a missing or
// unwanted value first, then a value its setter refuses, then an unknown option, then a conflict.
// So "--foo --jobs 0" reports the job count and not "--foo".
parse_result parse_options(const std::vector<std::string>& args)
{
    // Must stay alive, unchanged, until the setters have run, because `split_args` points to its
    // rows.
    const std::vector<option_row> table = option_table();
    const split_arguments split_args = split(args, table);
    parse_result result;
    if (!split_args.value_error.empty()) {
        result.error = split_args.value_error;
        return result;
    }
    parse_state state;
    // The YuNet detector searches unless another engine is named.
    state.opts.search.engine = velmar::search_engine::yunet;
    // The options in the order given; a later one overrides an earlier.
    for (const option_given& option : split_args.options) {
        result.error = option.row->set(option.value, state);
        if (!result.error.empty())
            return result;
        // Records the last name, so "-j 2" is entered as "--jobs" and a look-up by the long name
        // finds it however it was given.
        state.given.insert(names_of(option.row->doc).back());
    }
    if (!split_args.unknown_error.empty()) {
        result.error = split_args.unknown_error;
        return result;
    }
    options& opts = state.opts;
    opts.paths = split_args.paths;

    // --upright names the HOG bank's upright detectors: without an engine
    // named, it searches with that bank.
    if (opts.search.upright && !state.given.count("--engine") && !state.given.count("--neural"))
        opts.search.engine = velmar::search_engine::hog;
    // options_for_min_face() returns a whole new set of search options, so the upright flag is
    // saved and put back around it. The engine must be final by now, as it is passed in; that is
    // why the --upright rule stands above. Without --min-face in force, a neural search drops the
    // small level unless --small was named.
    if (state.min_face > 0) {
        const bool upright = opts.search.upright;
        opts.search = velmar::options_for_min_face(opts.search.engine, static_cast<long>(state.min_face));
        opts.search.upright = upright;
    } else if (opts.search.engine == velmar::search_engine::neural && !state.small_given) {
        opts.search.levels.find_small = false;
    }
    // --help and --version work without paths or with options that do not go together, so the
    // conflicts are skipped for them. Refused values and unknown options have already returned
    // above.
    if (!opts.help && !opts.version)
        for (const option_conflict& conflict : option_conflicts())
            if (conflict.holds(state)) {
                result.error = conflict.message;
                break;
            }
    // `opts` refers to state.opts, which the conflicts read, so it can be moved out only after
    // they are done. The options are handed over even when a conflict was found, so `error` has to
    // be looked at first.
    result.opts = std::move(opts);
    return result;
}

namespace {

// ensures: returns `text` with a line feed in place of the last blank before
//          every 80th column, and one at the end.
std::string wrapped(std::string text)
{
    // The loop runs while 80 or more characters remain, so start + 79 is a valid index. A blank
    // found exactly there leaves a line of 79 characters.
    for (std::size_t start = 0; text.size() - start > 79;) {
        const std::size_t blank = text.rfind(' ', start + 79);
        // A single word too long for a line has no blank after `start`; the loop then ends and the
        // rest stays on one line, rather than going round without moving on.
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
        // Pads the names to 16 characters, or to two more than their length when they need it: "-o
        // FILE" gets nine blanks, while "--people-threshold T", with 20 characters, is padded to
        // 22 and pushes its first description line to the right.
        names.resize(std::max(column, names.size() + 2), ' ');
        std::string help = doc.help;
        // Indents each further line of the description by 18 blanks, the two before the names plus
        // the column. The step of 19 passes the line feed and the blanks just inserted, so the
        // search goes on at the text of the new line.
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

// The memory in bytes that detections may use together: the value of --memory, or half of the
// physical memory when memory_mib is 0, a value that parse_count() does not let the option set.
std::uint64_t memory_budget(const options& opts)
{
    // Widened to 64 bits before the shift, so that it is not done in a narrower unsigned long:
    // 2048 MiB gives 2147483648 bytes.
    if (opts.memory_mib > 0)
        return std::uint64_t{opts.memory_mib} << 20;
    return velmar::physical_memory() / 2;
}

std::string default_models_folder(const std::string& program_file)
{
    // With an error code exists() does not throw; if the working folder cannot be examined it
    // returns false and the installed folder is used.
    std::error_code error;
    if (program_file.empty() || std::filesystem::exists("faces_large.dat", error))
        return ".";
    // Drops the program's name and then its folder, working on the text of the path alone: links
    // are not followed and the result is not checked to exist. A relative "bin/velmar-find" leaves
    // an empty prefix and gives "share/velmar/models", relative to the working folder.
    const std::filesystem::path prefix =
        std::filesystem::path(program_file).parent_path().parent_path();
    return (prefix / "share" / "velmar" / "models").string();
}

}  // namespace velmar::find
