// velmar-find's command line: the options as parsed, and the usage text, the
// manual page and the manual (docs/velmar-find.md) listing the same options with the same values.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/find/options.h"
#include "tests/support/read_file.h"

using namespace velmar::find;

namespace {

// Puts each argument in brackets, so that a failure message shows an empty argument or one with
// spaces: "--models", "", "a" reads as "[--models] [] [a] ".
std::string shown(const std::vector<std::string>& args)
{
    std::string text;
    for (const auto& arg : args)
        text += "[" + arg + "] ";
    return text;
}

// Each option name of `entry` (a list of names and value names, as "-j, --jobs N"
// or "--small, --no-small") with the value name that follows the names ("" for none).
void add_entry(const std::string& entry, std::map<std::string, std::string>& options)
{
    // With commas and quotes turned into spaces, the stream splits on blanks alone: "-j, --jobs N"
    // gives the words "-j", "--jobs" and "N".
    std::istringstream words(std::regex_replace(entry, std::regex("[,\"]"), " "));
    std::vector<std::string> names;
    // Stays empty when no word lacks a leading dash; of several such words the last one counts.
    std::string argument;
    for (std::string word; words >> word;) {
        if (word[0] == '-')
            names.push_back(word);
        else
            argument = word;
    }
    // Stored once all words are read, because the value name comes after the names it belongs to:
    // "-j, --jobs N" stores "N" under both "-j" and "--jobs". A name already in the map gets the
    // new value.
    for (const auto& name : names)
        options[name] = argument;
}

}  // namespace

// Runs a table of command lines through parse_options, where an empty error means accepted. A
// shard index counts from 0 and must stay below the count, so 2/3 passes and 3/3 does not; a
// command line without --shard is expected to hold part 0 of 1, the whole work.
TEST(Options, ShardFilesFromAndMergeRules)
{
    struct case_ {
        std::vector<std::string> args;
        bool valid;
        // Compared for valid rows alone; the zeros in refused rows are fillers.
        std::size_t index, count;
    };
    // The rows sit on the edges of each rule. A shard is digits, a slash and digits, so "00/2"
    // passes while a sign, a leading space or a third number is refused. The standard input "-"
    // may be named by one --files-from, not two. A people threshold of 2 is still accepted, while
    // 0 and 2.5 are not.
    const std::vector<case_> cases = {
        {{"--shard", "0/1", "d"}, true, 0, 1},
        {{"--shard=2/3", "d"}, true, 2, 3},
        {{"--shard", "00/2", "d"}, true, 0, 2},
        {{"--shard", "3/3", "d"}, false, 0, 0},
        {{"--shard", "1/0", "d"}, false, 0, 0},
        {{"--shard", "-1/3", "d"}, false, 0, 0},
        {{"--shard", "1", "d"}, false, 0, 0},
        {{"--shard", "/3", "d"}, false, 0, 0},
        {{"--shard", "1/", "d"}, false, 0, 0},
        {{"--shard", "1/2/3", "d"}, false, 0, 0},
        {{"--shard", " 1/3", "d"}, false, 0, 0},
        {{"--shard"}, false, 0, 0},
        {{"--files-from", "-"}, true, 0, 1},
        {{"-0", "--files-from=list"}, true, 0, 1},
        {{"--files-from", "a", "--files-from=b", "--files-from", "-"}, true, 0, 1},
        {{"--files-from", "-", "--files-from=-"}, false, 0, 0},
        {{"-0"}, false, 0, 0},
        {{"--merge", "a.xml", "b.xml"}, true, 0, 1},
        {{"--merge"}, false, 0, 0},
        {{"--merge", "--shard", "0/2", "a.xml"}, false, 0, 0},
        {{"--merge", "--files-from", "-", "a.xml"}, false, 0, 0},
        {{"--update", "faces.xml", "d"}, true, 0, 1},
        {{"--update"}, false, 0, 0},
        {{"--merge", "--update", "faces.xml", "a.xml"}, false, 0, 0},
        {{"--update", "faces.xml", "--html", "sheet", "d"}, false, 0, 0},
        {{"--html", "sheet", "--merge", "a.xml"}, false, 0, 0},
        {{"--people", "--update", "faces.xml", "d"}, true, 0, 1},
        {{"--people", "--merge", "a.xml"}, false, 0, 0},
        {{"--xmp", "--merge", "a.xml"}, false, 0, 0},
        {{"--people", "--people-threshold", "0.6", "d"}, true, 0, 1},
        {{"--people", "--people-threshold=2", "d"}, true, 0, 1},
        {{"--people-threshold", "0", "d"}, false, 0, 0},
        {{"--people-threshold", "2.5", "d"}, false, 0, 0},
        {{"--people-threshold", "-0.5", "d"}, false, 0, 0},
        {{"--people-threshold", "0.5x", "d"}, false, 0, 0},
        {{"--people-threshold", "", "d"}, false, 0, 0},
        {{"--version"}, true, 0, 1},
    };
    for (const auto& c : cases) {
        const parse_result parsed = parse_options(c.args);
        // Hides the function of the same name inside this loop and joins the arguments without
        // brackets, so an empty argument shows here as nothing but an extra space.
        std::string shown;
        for (const auto& arg : c.args)
            shown += arg + " ";
        EXPECT_EQ(parsed.error.empty(), c.valid) << shown << parsed.error;
        if (c.valid) {
            EXPECT_EQ(parsed.opts.part.index, c.index) << shown;
            EXPECT_EQ(parsed.opts.part.count, c.count) << shown;
        }
    }
    // The comparison is exact, so the text "0.6" must become the same double as the literal; a
    // value that had passed through a float would fail.
    EXPECT_EQ(parse_options({"--people", "--people-threshold", "0.6", "d"}).opts.people_threshold, 0.6);
    EXPECT_EQ(parse_options({"--people", "d"}).opts.people_threshold, velmar::default_people_threshold);
    // Every list is kept, in order.
    EXPECT_EQ(parse_options({"--files-from", "a", "--files-from=b", "c"}).opts.files_from,
              (std::vector<std::string>{"a", "b"}));
}

// Checks how words are split into options, values and paths. A row with an error_part must be
// refused with a message containing it; any other row must parse, and its paths and settings are
// compared.
TEST(Options, ValuesAttachedOrSeparateAndTheEndOfOptions)
{
    struct case_ {
        std::vector<std::string> args;
        std::string error_part;  // "" when the arguments are valid
        std::vector<std::string> paths;
        // The defaults here fill the members a row leaves out. A row that ends at its paths
        // therefore also checks that the job count stayed 0, both names stayed empty and the small
        // level stayed on.
        unsigned jobs = 0;
        std::string models = "";
        std::string output = "";
        bool small = true;
    };
    // Repeated options follow the last one: "-j 3 a -j4" gives 4 jobs, and shows that options are
    // still read after a path. An option that takes a value takes the next word even if it starts
    // with a dash, so "--models -m" names the folder "-m". The first "--" ends the options and a
    // second one is a path. In a group such as "-q0j 2" the last letter takes the following word.
    // Options that need another one, such as --crop-size with --crops, may come before it.
    const std::vector<case_> cases = {
        {{"--jobs=3", "a"}, "", {"a"}, 3},
        {{"-j3", "a"}, "", {"a"}, 3},
        {{"-j", "3", "a", "-j4"}, "", {"a"}, 4},
        {{"--models=m d", "-oout.xml", "a"}, "", {"a"}, 0, "m d", "out.xml"},
        {{"--models", "-m", "-o", "-", "a"}, "", {"a"}, 0, "-m", "-"},
        {{"--", "-x", "--small", "-"}, "", {"-x", "--small", "-"}},
        {{"a", "--", "--", "-j3"}, "", {"a", "--", "-j3"}},
        {{"-", "a", "-q0"}, "", {"-", "a"}},
        {{"[a,b]", "--", "-5", "[c]"}, "", {"[a,b]", "-5", "[c]"}},
        {{"--models", "", "-o", "", "a"}, "", {"a"}},
        {{"--jobs", "", "a"}, "the job count must be a positive number, not ", {}},
        {{"--small", "--no-small", "a"}, "", {"a"}, 0, "", "", false},
        {{"--no-small", "a", "--small"}, "", {"a"}},
        {{"--neural", "a"}, "", {"a"}, 0, "", "", false},
        {{"--neural", "--small", "a"}, "", {"a"}},
        {{"--models=", "a"}, "option --models needs a value", {}},
        {{"a", "-j"}, "option -j needs a value", {}},
        {{"a", "--jobs"}, "option --jobs needs a value", {}},
        {{"--csv=x", "a"}, "option --csv takes no value", {}},
        {{"--csv=", "a"}, "option --csv takes no value", {}},
        {{"--jobs=", "a"}, "option --jobs needs a value", {}},
        {{"-qj3", "a"}, "", {"a"}, 3},
        {{"-q0j", "2", "a"}, "", {"a"}, 2},
        {{"a", "-qj"}, "option -j needs a value", {}},
        {{"-qx", "a"}, "unknown option -x", {}},
        {{"---jobs", "a"}, "unknown option ---jobs", {}},
        {{"--jobs=0", "a"}, "the job count must be a positive number, not 0", {}},
        {{"-j-2", "a"}, "the job count must be a positive number, not -2", {}},
        {{"--bogus=1", "a"}, "unknown option --bogus=1", {}},
        {{"-x", "a"}, "unknown option -x", {}},
        {{"-5", "a"}, "unknown option -5", {}},
        {{"--neural", "--upright", "a"}, "--neural takes no --upright", {}},
        {{"--people-threshold", "0.5", "a"}, "--people-threshold takes --people", {}},
        {{"--crop-size", "100", "a"}, "--crop-size takes --crops", {}},
        {{"--crop-margin", "0.5", "a"}, "--crop-margin takes --crops", {}},
        {{"--people-threshold", "0.5", "--people", "a"}, "", {"a"}},
        {{"--crop-margin", "0.5", "--crop-size", "100", "--crops", "c", "a"}, "", {"a"}},
        {{"--"}, "no image or folder given", {}},
    };
    for (const auto& c : cases) {
        const parse_result parsed = parse_options(c.args);
        if (!c.error_part.empty()) {
            EXPECT_NE(parsed.error.find(c.error_part), std::string::npos)
                << shown(c.args) << parsed.error;
            continue;
        }
        // Ends the test at the first valid row that is refused, so the settings of a failed parse
        // are not compared; the rows after it are not run.
        ASSERT_EQ(parsed.error, "") << shown(c.args);
        EXPECT_EQ(parsed.opts.paths, c.paths) << shown(c.args);
        EXPECT_EQ(parsed.opts.jobs, c.jobs) << shown(c.args);
        EXPECT_EQ(parsed.opts.models_dir, c.models) << shown(c.args);
        EXPECT_EQ(parsed.opts.output, c.output) << shown(c.args);
        EXPECT_EQ(parsed.opts.search.levels.find_small, c.small) << shown(c.args);
    }
    // Two flags in one word must both take effect. The list named by --files-from stands in for a
    // path, which the command line would otherwise lack.
    const options grouped = parse_options({"-q0", "--files-from", "-"}).opts;
    EXPECT_TRUE(grouped.quiet && grouped.nul_separated);
}

// --min-face N picks the levels that reach N, or from 80 the photo alone,
// reduced above 80 (YuNet: the scale where N is the net's smallest face); a
// level option after it counts instead.
TEST(Options, SmallestFaceSetsTheLevelsOrTheReduction)
{
    using velmar::search_engine;
    struct case_ {
        std::vector<std::string> args;
        std::string error_part;  // "" when valid
        bool small = false, very_small = false;
        long min_face = 0;
        // This default belongs to the table, not to the program: a command line that names no
        // engine and nothing that implies one is expected to give YuNet, so those rows must say
        // so.
        search_engine engine = search_engine::hog;
    };
    // Neighbouring values pin the steps for the hog engine: 39 needs both extra levels, 40 only
    // the small one, and 80 neither. There min_face stays 0 up to 80 and carries the number above
    // it, as with 160. YuNet rows carry the number itself, even 30 or 80. Order matters: --small
    // after "--min-face 160" resets min_face to 0, while "--small --min-face 200" ends with the
    // level off and 200 kept. The accepted range includes both 20 and 100000.
    const std::vector<case_> cases = {
        {{"--engine", "hog", "--min-face", "20"}, "", true, true},
        {{"--engine", "hog", "--min-face", "39"}, "", true, true},
        {{"--engine", "hog", "--min-face", "40"}, "", true, false},
        {{"--engine", "hog", "--min-face=79"}, "", true, false},
        {{"--engine", "hog", "--min-face", "80"}, "", false, false},
        {{"--engine", "hog", "--min-face", "160"}, "", false, false, 160},
        {{"--neural", "--min-face", "30"}, "", true, true, 0, search_engine::neural},
        {{"--min-face", "160", "--neural"}, "", false, false, 160, search_engine::neural},
        {{"--engine", "hog", "--min-face", "160", "--small"}, "", true, false},
        {{"--engine", "hog", "--min-face", "30", "--no-small"}, "", false, true},
        {{"--engine", "hog", "--small", "--min-face", "200"}, "", false, false, 200},
        {{"--min-face", "30"}, "", true, true, 30, search_engine::yunet},
        {{"--min-face", "80"}, "", false, false, 80, search_engine::yunet},
        {{"--min-face", "160", "--small"}, "", true, false, 0, search_engine::yunet},
        {{"--min-face", "20", "--upright"}, "", true, true, 0, search_engine::hog},
        {{"--min-face", "19"}, "the smallest face must be a number of pixels from 20 to 100000, not 19"},
        {{"--min-face", "100001"}, "not 100001"},
        {{"--min-face", "1e3"}, "not 1e3"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        // Gives each row a path, so that a missing image or folder cannot be the reason for an
        // error.
        args.push_back("a");
        const parse_result parsed = parse_options(args);
        if (!c.error_part.empty()) {
            EXPECT_NE(parsed.error.find(c.error_part), std::string::npos) << shown(args) << parsed.error;
            continue;
        }
        ASSERT_EQ(parsed.error, "") << shown(args);
        const velmar::search_options& search = parsed.opts.search;
        EXPECT_EQ(search.levels.find_small, c.small) << shown(args);
        EXPECT_EQ(search.levels.find_very_small, c.very_small) << shown(args);
        EXPECT_EQ(search.min_face, c.min_face) << shown(args);
        EXPECT_EQ(search.engine, c.engine) << shown(args);
    }
}

// Takes option_docs() as the reference and builds the same map, option name to value name, from
// each of the three texts. Comparing whole maps catches an option missing on either side as well
// as a differing value name.
TEST(Options, UsageManualPageAndManualListTheSameOptions)
{
    // The usage text: its lines of options, from the names to two spaces.
    std::map<std::string, std::string> in_usage;
    std::istringstream usage(usage_text("velmar-find"));
    // The names run from the third character to the next double space: in "  -j, --jobs N  text"
    // that is at 14, so 12 characters are taken. A line with no second double space is taken to
    // its end.
    for (std::string line; std::getline(usage, line);)
        if (line.rfind("  -", 0) == 0)
            add_entry(line.substr(2, line.find("  ", 2) - 2), in_usage);
    std::map<std::string, std::string> in_docs;
    // An option without a value adds just a trailing blank here, which add_entry skips, leaving ""
    // as its value name.
    for (const option_doc& doc : option_docs())
        add_entry(doc.names + " " + doc.argument, in_docs);
    EXPECT_EQ(in_usage, in_docs);

    // Every option parses: a value-less option alone, the others with "v".
    for (const auto& [name, argument] : in_docs) {
        std::vector<std::string> args = {name};
        if (!argument.empty())
            args.push_back(name == "--shard" ? "0/2" : "1");
        args.push_back("a");
        // Looks for this one message because other errors are expected: --people-threshold alone,
        // for example, is refused for lacking --people although the option is known.
        EXPECT_EQ(parse_options(args).error.find("unknown option"), std::string::npos) << name;
    }

    // The manual page: the line after each .TP of its OPTIONS section.
    std::map<std::string, std::string> in_manual;
    std::istringstream manual(read_file(VELMAR_BINARY_DIR "/packaging/velmar-find.1"));
    bool in_options = false;
    for (std::string line; std::getline(manual, line);) {
        // Each section heading switches the flag, so a .TP in another section is ignored. The
        // getline in the branch below consumes the line after .TP, which holds the names; the loop
        // then goes on behind it.
        if (line.rfind(".SH", 0) == 0)
            in_options = line == ".SH OPTIONS";
        else if (in_options && line == ".TP" && std::getline(manual, line))
            add_entry(std::regex_replace(std::regex_replace(line, std::regex("^\\.[BIR]+ |\\\\f[BIR]"), ""),
                                         std::regex("\\\\-"), "-"),
                      in_manual);
    }
    EXPECT_EQ(in_manual, in_docs);

    // The manual: the list of velmar-find's options, one "- `NAME ARG`, ...: " per line.
    std::map<std::string, std::string> in_readme;
    std::istringstream readme(read_file(VELMAR_SOURCE_DIR "/docs/velmar-find.md"));
    for (std::string line; std::getline(readme, line);) {
        if (line.rfind("- `-", 0) != 0)
            continue;
        const std::string names = line.substr(2, line.find(": ") - 2);
        // Takes the text between each pair of backticks: in "`-j N`, `--jobs N`" the first pair is
        // at 0 and 5, giving "-j N", and the search resumes at 6.
        for (std::size_t at = 0; (at = names.find('`', at)) != std::string::npos;) {
            const std::size_t end = names.find('`', at + 1);
            add_entry(names.substr(at + 1, end - at - 1), in_readme);
            at = end + 1;
        }
    }
    EXPECT_EQ(in_readme, in_docs);
}

namespace {

// The entries of a list of options, each the text of one entry with its lines
// joined by spaces, under every option name the entry's first line gives.
using entries = std::map<std::string, std::string>;

// The manual page's OPTIONS section: an entry from each .TP to the next, its
// font escapes and macro names dropped, "\-" read as "-".
entries manual_entries(const std::string& page)
{
    entries found;
    std::istringstream lines(page);
    bool in_options = false;
    std::vector<std::string> names;
    std::string text;
    // Files the collected text under each name of the entry and starts afresh. Without names it
    // just drops the text, which discards anything between the section heading and the first .TP.
    const auto close = [&] {
        for (const auto& name : names)
            found[name] = text;
        names.clear();
        text.clear();
    };
    for (std::string line; std::getline(lines, line);) {
        // Tested before the in_options check, since a heading is what turns that flag on. Closing
        // first saves the last entry of the section being left.
        if (line.rfind(".SH", 0) == 0) {
            close();
            in_options = line == ".SH OPTIONS";
            continue;
        }
        if (!in_options)
            continue;
        // Must come before the test for a leading dot below: a line such as ".B text" loses its
        // macro here and is kept as text. ".TP" does not match the pattern and stays recognisable.
        line = std::regex_replace(std::regex_replace(line, std::regex("^\\.[BIR]+ |\\\\f[BIR]"), ""),
                                  std::regex("\\\\-"), "-");
        if (line == ".TP") {
            close();
            if (!std::getline(lines, line))
                break;
            line = std::regex_replace(std::regex_replace(line, std::regex("^\\.[BIR]+ |\\\\f[BIR]"), ""),
                                      std::regex("\\\\-"), "-");
            // Used for its keys alone; the value name is not needed here.
            std::map<std::string, std::string> entry;
            add_entry(line, entry);
            for (const auto& option : entry)
                names.push_back(option.first);
        } else if (line[0] != '.') {
            // Joining with single spaces lets an example that is wrapped over two lines still be
            // found as one string. Lines that still begin with a dot are other macros and are left
            // out. An empty line is harmless, since line[0] is then the terminating null, and adds
            // one space.
            text += line + " ";
        }
    }
    // The last entry has no .TP or heading after it if the page ends inside the section, so it is
    // saved here.
    close();
    return found;
}

// The README's list of velmar-find's options: an entry from each "- `-" line
// to the next line that does not go on with two spaces.
entries readme_entries(const std::string& readme)
{
    entries found;
    std::istringstream lines(readme);
    std::string line;
    // True while `line` holds a line not yet examined. The inner loop has to read one line past an
    // entry to find its end, and that line may start the next entry, so the outer loop must look
    // at it instead of reading another.
    bool have_line = static_cast<bool>(std::getline(lines, line));
    while (have_line) {
        if (line.rfind("- `-", 0) != 0) {
            have_line = static_cast<bool>(std::getline(lines, line));
            continue;
        }
        std::map<std::string, std::string> entry;
        const std::string names = line.substr(2, line.find(": ") - 2);
        for (std::size_t at = 0; (at = names.find('`', at)) != std::string::npos;) {
            const std::size_t end = names.find('`', at + 1);
            add_entry(names.substr(at + 1, end - at - 1), entry);
            at = end + 1;
        }
        // Unlike the manual page's entries, this text includes the line with the names, as the
        // description starts on it.
        std::string text = line;
        // have_line is set before the prefix is tested, so at the end of the text both loops stop
        // without looking at a stale line. The two-space indent is replaced by one space; a blank
        // line ends the entry.
        while ((have_line = static_cast<bool>(std::getline(lines, line))) && line.rfind("  ", 0) == 0)
            text += " " + line.substr(2);
        for (const auto& option : entry)
            found[option.first] = text;
    }
    return found;
}

// ensures: returns the arguments an example gives velmar-find: its words
//          after "velmar-find" up to a pipe or a redirection, quotes removed.
std::vector<std::string> example_arguments(const std::string& example)
{
    // The example must contain "velmar-find ", which the test below asserts before calling; 12 is
    // the length of that text with its space.
    std::istringstream words(example.substr(example.find("velmar-find ") + 12));
    std::vector<std::string> args;
    // Stops at a pipe or redirection that stands as a word of its own: "velmar-find --csv photos >
    // faces.csv" gives "--csv" and "photos". Words are split before the quotes are removed, so a
    // quoted argument containing a space would become two.
    for (std::string word; words >> word && word != "|" && word != ">";)
        args.push_back(std::regex_replace(word, std::regex("'"), ""));
    return args;
}

}  // namespace

// What the usage says velmar-find reads and writes is the manual's text.
TEST(Options, UsageSaysWhatTheManualSaysItReadsAndWrites)
{
    // Read with its lines joined.
    std::string usage = usage_text("velmar-find");
    // The usage text is wrapped, so a sentence may break anywhere; as each newline becomes one
    // space, it matches the manual's single line as long as the wrapped lines have no indent.
    std::replace(usage.begin(), usage.end(), '\n', ' ');
    std::istringstream manual(read_file(VELMAR_SOURCE_DIR "/docs/velmar-find.md"));
    std::size_t found = 0;
    for (std::string line; std::getline(manual, line);)
        if (line.rfind("Photos it reads: ", 0) == 0 || line.rfind("What it writes: ", 0) == 0) {
            ++found;
            // The added space makes the match end where a word ends in the usage text, so a
            // sentence that goes on with more letters or punctuation there does not pass.
            EXPECT_NE(usage.find(line + " "), std::string::npos) << line << "\n" << usage;
        }
    // Without this count, a manual whose two lines were renamed or removed would pass with nothing
    // compared.
    EXPECT_EQ(found, 2u);
    EXPECT_NE(usage.find("Adobe DNG"), std::string::npos);
    EXPECT_NE(usage.find("JSON Lines"), std::string::npos);
}

// Checks each documented example in two ways: parse_options must accept it, and both documents
// must print it inside the entry of every name the option has, so an example under a neighbouring
// option does not count.
TEST(Options, EveryOptionHasAWorkingExampleInTheManualPageAndTheManual)
{
    const entries manual = manual_entries(read_file(VELMAR_BINARY_DIR "/packaging/velmar-find.1"));
    const entries readme = readme_entries(read_file(VELMAR_SOURCE_DIR "/docs/velmar-find.md"));
    for (const option_doc& doc : option_docs()) {
        SCOPED_TRACE(doc.names);
        ASSERT_NE(doc.example.find("velmar-find "), std::string::npos);
        // The example uses the option and is a command line velmar-find takes.
        const std::vector<std::string> args = example_arguments(doc.example);
        std::map<std::string, std::string> names;
        add_entry(doc.names, names);
        // A whole argument must equal one of the names, so the example has to write the option
        // apart from its value: "--jobs 4" counts, "--jobs=4" or "-j4" does not.
        EXPECT_TRUE(std::any_of(args.begin(), args.end(),
                                [&](const std::string& arg) { return names.count(arg) > 0; }))
            << doc.example;
        // Stricter than the check for unknown options above: no error at all is allowed, so an
        // example of --crop-size must also give --crops.
        EXPECT_EQ(parse_options(args).error, "") << doc.example;
        // Both documents show it in the option's own entry.
        for (const auto& name : names) {
            // Stops here with the option's name if the entry is missing; at() in the next check
            // would throw instead.
            ASSERT_TRUE(manual.count(name.first)) << name.first;
            EXPECT_NE(manual.at(name.first).find(doc.example), std::string::npos)
                << manual.at(name.first);
            ASSERT_TRUE(readme.count(name.first)) << name.first;
            // The backticks must enclose exactly the example, so one shown as part of a longer
            // command is not accepted here, though the manual page check above would take it.
            EXPECT_NE(readme.at(name.first).find("`" + doc.example + "`"), std::string::npos)
                << readme.at(name.first);
        }
    }
}
