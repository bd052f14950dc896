// Sharing one image list among several runs and putting their datasets back
// together: path lists as other programs write them, the shard a run takes,
// and velmar-find run as a subprocess, its merged shards against the whole
// run.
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

#include "app/find/image_files.h"
#include "dataset/dataset_text.h"
#include "dataset/xml_dataset.h"
#include "tests/support/dataset_of.h"
#include "tests/support/run_find.h"
#include "tests/support/temp_dir.h"


namespace fs = std::filesystem;
using namespace velmar::find;

namespace {

// Binary mode keeps line feeds and NUL bytes as given, and an existing file is replaced. The
// temporary stream closes at the end of the statement, so a program started afterwards finds the
// text complete.
void write_file(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// A folder of a few of dlib's sample photos, some with faces, one without.
void copy_samples(const temp_dir& dir)
{
    // This form of copy_file throws when the sample is missing or the target exists, so a test
    // cannot go on with fewer photos than it counts on.
    for (const char* name : {"2008_002470.jpg", "2009_004587.jpg", "dogs.jpg", "2008_002506.jpg"})
        fs::copy_file(std::string(VELMAR_SAMPLES_DIR) + "/" + name, dir.file(name));
}

}  // namespace

TEST(PathList, ReadsEachSeparatorsPathsVerbatim)
{
    struct case_ {
        std::string input;
        char separator;
        std::vector<std::string> paths;
    };
    // Empty entries are dropped, but an entry of two spaces is a path, and the last path needs no
    // separator after it. The strings with NULs need explicit lengths, since a plain literal would
    // end at the first NUL. The count 13 stops just after the double quote, leaving that path
    // unterminated, while 7 takes in the final NUL.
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
    // A name belongs to the shard whose index equals its position modulo the count: {1, 3} takes
    // positions 1 and 4, "b" and "e". Index 9 of 10 lies past the seven names, so that shard is
    // empty rather than an error.
    const std::vector<std::string> list = {"a", "b", "c", "d", "e", "f", "g"};
    EXPECT_EQ(shard_of(list, {0, 1}), list);
    EXPECT_EQ(shard_of(list, {1, 3}), (std::vector<std::string>{"b", "e"}));
    EXPECT_EQ(shard_of(list, {0, 3}), (std::vector<std::string>{"a", "d", "g"}));
    EXPECT_TRUE(shard_of(list, {9, 10}).empty());
    // Counts 8 and 9 exceed the seven names, so some of their shards are empty.
    for (std::size_t count = 1; count <= 9; ++count) {
        std::vector<std::string> all;
        for (std::size_t index = 0; index < count; ++index) {
            const auto part = shard_of(list, {index, count});
            all.insert(all.end(), part.begin(), part.end());
        }
        // Joined shards are out of list order, for three shards a d g b e c f. Sorting undoes
        // that, and comparing with the whole list then shows both a lost name and one taken twice.
        std::sort(all.begin(), all.end());
        EXPECT_EQ(all, list) << count << " shards";
    }
}

TEST(VelmarFindShards, MergedShardsEqualTheWholeRunByteForByte)
{
    temp_dir dir;
    const temp_dir photos;
    copy_samples(photos);
    // The whole run and the shards share these options, so a difference in the output can only
    // come from the sharding or the merge.
    const std::vector<std::string> common = {"-q", "--no-small", "--models", VELMAR_MODELS_DIR};
    auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = common;
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    };
    // Without -o the dataset goes to standard output, so whole.out is the reference for each
    // merged file below.
    const run_result whole = run_find(with({photos.path()}), dir.path());
    ASSERT_EQ(whole.status, 0) << whole.err;
    // Without a box in the reference, the comparisons would pass even if merging lost the faces.
    ASSERT_NE(whole.out.find("<box"), std::string::npos) << "the photos show faces";

    for (std::size_t count = 1; count <= 3; ++count) {
        // The loop below tests the unsigned index before lowering it, so for a count of 3 it
        // visits 2, 1, 0 and then stops.
        std::vector<std::string> merge_args = {"--merge"};
        // The shards are merged in reverse to show the order does not matter.
        for (std::size_t index = count; index-- > 0;) {
            const std::string part = dir.file("part" + std::to_string(index) + ".xml");
            // The shard argument counts from zero: with three shards they are 0/3, 1/3 and 2/3.
            const run_result shard_run = run_find(
                with({"--shard", std::to_string(index) + "/" + std::to_string(count), "-o", part,
                      photos.path()}),
                dir.path());
            ASSERT_EQ(shard_run.status, 0) << shard_run.err;
            merge_args.push_back(part);
        }
        merge_args.insert(merge_args.end(), {"-o", dir.file("all.xml")});
        const run_result merged = run_find(merge_args, dir.path());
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
    // A relative link target is resolved from the link's own folder, so this reaches the good.xml
    // beside it.
    fs::create_symlink("good.xml", dir.file("link.xml"));
    fs::create_directory(dir.file("folder.xml"));
    // An ordinary open of a pipe for reading waits for a writer, and none ever comes here, so the
    // merge has to refuse it without waiting.
    ASSERT_EQ(::mkfifo(dir.file("fifo.xml").c_str(), 0600), 0);
    struct case_ {
        std::vector<std::string> inputs;
        std::string said;  // on standard error, after "velmar-find: "
    };
    // Each message begins with a bare file name, which also matches the end of the full path that
    // the program is given.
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
            // Written anew for every run, so damage done by one case cannot show up in the next.
            // The run without -o checks that standard output stays empty as well.
            write_file(dir.file("all.xml"), "kept\n");
            std::vector<std::string> args = {"--merge"};
            for (const auto& input : c.inputs)
                args.push_back(dir.file(input));
            if (to_file)
                args.insert(args.end(), {"-o", dir.file("all.xml")});
            const run_result run = run_find(args, dir.path());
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
    // The NUL is added as a character; as the string literal "\0" it would add nothing and the two
    // paths would run together.
    for (const auto& name : names)
        list += photos.file(name) + '\0';
    write_file(dir.file("list"), list);

    // CSV carries line feeds in names (the XML dataset refuses them).
    const std::vector<std::string> common = {"-q", "--csv", "--no-small", "--models",
                                             VELMAR_MODELS_DIR};
    std::vector<std::string> listed = common;
    listed.insert(listed.end(), {"-0", "--files-from", "-"});
    // The setup's first field is the file fed to standard input, which "--files-from -" then
    // reads.
    const run_result from_list = run_find(listed, dir.path(), {dir.file("list"), 0, {}});
    ASSERT_EQ(from_list.status, 0) << from_list.err;

    std::vector<std::string> given = common;
    for (const auto& name : names)
        given.push_back(photos.file(name));
    // The same paths in the same order as in the list, so the two outputs can be compared
    // directly.
    const run_result from_args = run_find(given, dir.path());
    ASSERT_EQ(from_args.status, 0) << from_args.err;
    EXPECT_EQ(from_list.out, from_args.out);
    // Equal outputs could both lack a name, so each one is looked for as the CSV field it should
    // become, with the comma that ends it.
    for (const auto& name : names)
        EXPECT_NE(from_list.out.find(velmar::csv_field(photos.file(name)) + ","), std::string::npos)
            << name;
}

TEST(VelmarFindShards, VersionIsPrinted)
{
    temp_dir dir;
    const run_result run = run_find({"--version"}, dir.path());
    EXPECT_EQ(run.status, 0);
    // The whole output is compared, so any extra line would fail the test.
    EXPECT_EQ(run.out, std::string("velmar-find ") + VELMAR_VERSION_TEXT + "\n");
}
