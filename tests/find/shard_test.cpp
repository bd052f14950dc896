// Sharing one image list among several runs and putting their datasets back
// together: path lists as other programs write them, the shard a run takes,
// the merge, and velmar-find run as a subprocess, its merged shards against
// the whole run.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "app/export/xml_dataset.h"
#include "app/find/dataset_merge.h"
#include "app/find/dataset_text.h"
#include "app/find/options.h"
#include "app/find/path_list.h"
#include "tests/support/spawn_program.h"
#include "tests/support/temp_dir.h"


namespace fs = std::filesystem;
using namespace velmar::find;

namespace {

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

struct run_result {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs velmar-find with `args`, standard input read from `input` (a file),
// standard output and error collected through files in `scratch`.
run_result run_find(const std::vector<std::string>& args, const temp_dir& scratch,
                    const std::string& input = "/dev/null")
{
    const std::string out_path = scratch.file("stdout.txt");
    const std::string err_path = scratch.file("stderr.txt");
    std::vector<std::string> argv_text = {VELMAR_FIND_PROGRAM};
    argv_text.insert(argv_text.end(), args.begin(), args.end());

    run_result result;
    result.status = spawn_program(argv_text, input, out_path, err_path);
    result.out = read_file(out_path);
    result.err = read_file(err_path);
    return result;
}

// A folder of a few of dlib's sample photos, some with faces, one without.
void copy_samples(const temp_dir& dir)
{
    for (const char* name : {"2008_002470.jpg", "2009_004587.jpg", "dogs.jpg", "2008_002506.jpg"})
        fs::copy_file(std::string(VELMAR_SAMPLES_DIR) + "/" + name, dir.file(name));
}

std::string dataset_of(const std::vector<std::pair<std::string, std::vector<dlib::rectangle>>>& images)
{
    std::string text = velmar::dataset_header();
    for (const auto& [file, boxes] : images)
        text += velmar::image_lines(file, boxes);
    return text + velmar::dataset_footer();
}

}  // namespace

TEST(PathList, ReadsEachSeparatorsPathsVerbatim)
{
    struct case_ {
        std::string input;
        char separator;
        std::vector<std::string> paths;
    };
    const std::vector<case_> cases = {
        {"a.jpg\nb c.png\n", '\n', {"a.jpg", "b c.png"}},
        {"a.jpg\n\n  \nlast", '\n', {"a.jpg", "  ", "last"}},
        {std::string("x\ny.jpg\0 z\t'\"\0", 13), '\0', {"x\ny.jpg", " z\t'\""}},
        {std::string("\0\0only\0", 7), '\0', {"only"}},
        {"", '\n', {}},
    };
    for (const auto& c : cases) {
        std::istringstream in(c.input);
        EXPECT_EQ(read_path_list(in, c.separator), c.paths) << c.input;
    }
}

TEST(PathList, ShardsTakeEveryNthAndTogetherCoverTheListOnce)
{
    const std::vector<std::string> list = {"a", "b", "c", "d", "e", "f", "g"};
    EXPECT_EQ(shard_of(list, {0, 1}), list);
    EXPECT_EQ(shard_of(list, {1, 3}), (std::vector<std::string>{"b", "e"}));
    EXPECT_EQ(shard_of(list, {0, 3}), (std::vector<std::string>{"a", "d", "g"}));
    EXPECT_TRUE(shard_of(list, {9, 10}).empty());
    for (std::size_t count = 1; count <= 9; ++count) {
        std::vector<std::string> all;
        for (std::size_t index = 0; index < count; ++index) {
            const auto part = shard_of(list, {index, count});
            all.insert(all.end(), part.begin(), part.end());
        }
        std::sort(all.begin(), all.end());
        EXPECT_EQ(all, list) << count << " shards";
    }
}

TEST(Options, ShardFilesFromAndMergeRules)
{
    struct case_ {
        std::vector<std::string> args;
        bool valid;
        std::size_t index, count;
    };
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
        {{"--version"}, true, 0, 1},
    };
    for (const auto& c : cases) {
        const parse_result parsed = parse_options(c.args);
        std::string shown;
        for (const auto& arg : c.args)
            shown += arg + " ";
        EXPECT_EQ(parsed.error.empty(), c.valid) << shown << parsed.error;
        if (c.valid) {
            EXPECT_EQ(parsed.opts.part.index, c.index) << shown;
            EXPECT_EQ(parsed.opts.part.count, c.count) << shown;
        }
    }
    // Every list is kept, in order.
    EXPECT_EQ(parse_options({"--files-from", "a", "--files-from=b", "c"}).opts.files_from,
              (std::vector<std::string>{"a", "b"}));
}

TEST(DatasetMerge, OrdersImageBlocksByNameAndKeepsThemWhole)
{
    const dlib::rectangle a(1, 2, 30, 40), b(-5, 0, 9, 9);
    // Names with a line feed, an apostrophe (double-quoted in the file) and
    // a name that sorts between the others.
    // Names in either kind of quotes and with Latin-1 bytes are read back
    // and written again as they were.
    const std::string first = dataset_of({{"p/a.jpg", {a, b}}, {"p/it's.jpg", {}}});
    const std::string second =
        dataset_of({{"p/\"q\".jpg", {a}}, {"p/b\nc.jpg", {b}}, {"p/\xe9t\xc3\xa9.jpg", {a}}});
    const std::string empty = dataset_of({});
    EXPECT_EQ(merge_datasets({first, empty, second}),
              dataset_of({{"p/\"q\".jpg", {a}}, {"p/a.jpg", {a, b}}, {"p/b\nc.jpg", {b}},
                          {"p/it's.jpg", {}}, {"p/\xe9t\xc3\xa9.jpg", {a}}}));
    EXPECT_EQ(merge_datasets({empty}), empty);
}

TEST(DatasetMerge, RefusesWhatIsNotADatasetOfOurs)
{
    const std::string good = dataset_of({{"a.jpg", {dlib::rectangle(1, 1, 5, 5)}}});
    const std::string header = velmar::dataset_header();
    const std::vector<std::string> bad = {
        "",
        "a.jpg,1,1,5,5,0.5,large\n",
        good.substr(0, good.size() - 3),
        header + "<image file='a.jpg'>\n" + velmar::dataset_footer(),
        header + "<image file=a.jpg>\n</image>\n" + velmar::dataset_footer(),
        header + "<box top='1' left='1' width='5' height='5'/>\n" + velmar::dataset_footer(),
        good + "\n",
        // Images out of name order, and an image the other dataset holds too.
        dataset_of({{"b.jpg", {}}, {"a0.jpg", {}}}),
        dataset_of({{"a.jpg", {}}}),
    };
    for (const auto& text : bad)
        EXPECT_THROW(merge_datasets({good, text}), std::runtime_error) << text;
}

TEST(VelmarFindShards, MergedShardsEqualTheWholeRunByteForByte)
{
    temp_dir dir;
    const temp_dir photos;
    copy_samples(photos);
    const std::vector<std::string> common = {"-q", "--no-small", "--models", VELMAR_MODELS_DIR};
    auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = common;
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    };
    const run_result whole = run_find(with({photos.path()}), dir);
    ASSERT_EQ(whole.status, 0) << whole.err;
    ASSERT_NE(whole.out.find("<box"), std::string::npos) << "the photos show faces";

    for (std::size_t count = 1; count <= 3; ++count) {
        std::vector<std::string> merge_args = {"--merge"};
        // The shards are merged in reverse to show the order does not matter.
        for (std::size_t index = count; index-- > 0;) {
            const std::string part = dir.file("part" + std::to_string(index) + ".xml");
            const run_result shard_run = run_find(
                with({"--shard", std::to_string(index) + "/" + std::to_string(count), "-o", part,
                      photos.path()}),
                dir);
            ASSERT_EQ(shard_run.status, 0) << shard_run.err;
            merge_args.push_back(part);
        }
        merge_args.insert(merge_args.end(), {"-o", dir.file("all.xml")});
        const run_result merged = run_find(merge_args, dir);
        ASSERT_EQ(merged.status, 0) << merged.err;
        EXPECT_EQ(read_file(dir.file("all.xml")), whole.out) << count << " shards";
    }
}

TEST(VelmarFindShards, HostileMergeInputsAreRefusedNamingTheFileAndWriteNothing)
{
    temp_dir dir;
    write_file(dir.file("good.xml"), dataset_of({{"a.jpg", {}}, {"c.jpg", {}}}));
    write_file(dir.file("overlap.xml"), dataset_of({{"b.jpg", {}}, {"c.jpg", {}}}));
    write_file(dir.file("unsorted.xml"), dataset_of({{"d.jpg", {}}, {"b.jpg", {}}}));
    write_file(dir.file("bad.xml"), "not a dataset\n");
    fs::create_symlink("good.xml", dir.file("link.xml"));
    fs::create_directory(dir.file("folder.xml"));
    ASSERT_EQ(::mkfifo(dir.file("fifo.xml").c_str(), 0600), 0);
    struct case_ {
        std::vector<std::string> inputs;
        std::string said;  // on standard error, after "velmar-find: "
    };
    const std::vector<case_> cases = {
        {{"good.xml", "bad.xml"}, "bad.xml: not a dataset written by velmar-find"},
        {{"good.xml", "good.xml"}, "good.xml is the same dataset as " + dir.file("good.xml")},
        {{"good.xml", "link.xml"}, "link.xml is the same dataset as " + dir.file("good.xml")},
        {{"good.xml", "overlap.xml"}, "the image c.jpg is in both " + dir.file("good.xml") + " and " +
                                          dir.file("overlap.xml")},
        {{"unsorted.xml"}, "unsorted.xml: the images are not in file name order (b.jpg after d.jpg)"},
        {{"good.xml", "fifo.xml"}, "fifo.xml: cannot open: not a regular file"},
        {{"folder.xml", "good.xml"}, "folder.xml: cannot open: is a folder"},
        {{"good.xml", "missing.xml"}, "missing.xml: cannot open: No such file or directory"},
    };
    for (const auto& c : cases) {
        for (const bool to_file : {true, false}) {
            write_file(dir.file("all.xml"), "kept\n");
            std::vector<std::string> args = {"--merge"};
            for (const auto& input : c.inputs)
                args.push_back(dir.file(input));
            if (to_file)
                args.insert(args.end(), {"-o", dir.file("all.xml")});
            const run_result run = run_find(args, dir);
            EXPECT_EQ(run.status, 2) << c.said;
            EXPECT_NE(run.err.find(c.said), std::string::npos) << c.said << "\n" << run.err;
            EXPECT_EQ(run.out, "") << c.said;
            EXPECT_EQ(read_file(dir.file("all.xml")), "kept\n") << c.said;
        }
    }
}

TEST(VelmarFindShards, NulSeparatedListOnStandardInputKeepsSpacesAndLineFeeds)
{
    temp_dir dir;
    const temp_dir photos;
    const std::vector<std::string> names = {"with space.jpg", "line\nfeed.jpg"};
    for (const auto& name : names)
        fs::copy_file(std::string(VELMAR_SAMPLES_DIR) + "/2009_004587.jpg", photos.file(name));
    std::string list;
    for (const auto& name : names)
        list += photos.file(name) + '\0';
    write_file(dir.file("list"), list);

    // CSV carries line feeds in names (the XML dataset refuses them).
    const std::vector<std::string> common = {"-q", "--csv", "--no-small", "--models",
                                             VELMAR_MODELS_DIR};
    std::vector<std::string> listed = common;
    listed.insert(listed.end(), {"-0", "--files-from", "-"});
    const run_result from_list = run_find(listed, dir, dir.file("list"));
    ASSERT_EQ(from_list.status, 0) << from_list.err;

    std::vector<std::string> given = common;
    for (const auto& name : names)
        given.push_back(photos.file(name));
    const run_result from_args = run_find(given, dir);
    ASSERT_EQ(from_args.status, 0) << from_args.err;
    EXPECT_EQ(from_list.out, from_args.out);
    for (const auto& name : names)
        EXPECT_NE(from_list.out.find(csv_field(photos.file(name)) + ","), std::string::npos)
            << name;
}

TEST(VelmarFindShards, VersionIsPrinted)
{
    temp_dir dir;
    const run_result run = run_find({"--version"}, dir);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, std::string("velmar-find ") + VELMAR_VERSION_TEXT + "\n");
}
