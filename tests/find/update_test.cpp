// velmar-find --update and the journal, run as a real subprocess: a run
// ended by a signal and then updated writes the bytes of one whole run; an
// update searches only the photos that changed or are new, and opens no
// other (strace is the witness); an earlier output it cannot take is refused.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "dataset/xml_dataset.h"
#include "tests/support/read_file.h"
#include "tests/support/run_find.h"
#include "tests/support/scoped_workdir.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

const std::string models = VELMAR_MODELS_DIR;

const char* const samples[] = {"2008_002506.jpg", "2009_004587.jpg", "2008_001009.jpg",
                               "2008_001322.jpg", "2007_007763.jpg", "2008_002079.jpg"};

// Copies dlib's sample photos into the folder photos/ under `count` names.
void make_photos(std::size_t count)
{
    fs::create_directory("photos");
    for (std::size_t i = 0; i < count; ++i)
        fs::copy_file(std::string(VELMAR_SAMPLES_DIR) + "/" + samples[i % std::size(samples)],
                      "photos/p" + std::to_string(10 + i) + "_" + samples[i % std::size(samples)]);
}

// The files of the working folder.
std::set<std::string> files_here()
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator("."))
        names.insert(entry.path().filename().string());
    return names;
}

// ensures: returns how many whole records `text`, an output of `format`, holds.
std::size_t records_in(const std::string& text, const std::string& format)
{
    const std::string end = format == "xml" ? "</image>\n" : "\n";
    std::size_t count = 0;
    for (std::size_t at = text.find(end); at != std::string::npos; at = text.find(end, at + 1))
        ++count;
    return count;
}

// The photos under photos/ that a run opened, from strace's record `trace`.
std::set<std::string> photos_opened(const std::string& trace)
{
    std::set<std::string> opened;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t at = line.find("\"photos/");
        if (at != std::string::npos && line.find("open") != std::string::npos)
            opened.insert(line.substr(at + 1, line.find('"', at + 1) - at - 1));
    }
    return opened;
}

run_setup traced(const std::string& trace)
{
    return {"/dev/null", 0, {"/usr/bin/strace", "-f", "-qq", "-e", "trace=open,openat", "-o", trace}};
}

}  // namespace

TEST(VelmarFindUpdate, AnInterruptedRunUpdatedEqualsOneWholeRun)
{
    for (const std::string format : {"xml", "csv", "jsonl"}) {
        SCOPED_TRACE(format);
        scoped_workdir dir;
        make_photos(16);
        const run_result whole =
            run_find({"-q", "--format", format, "--models", models, "-o", "whole", "photos"}, dir.path());
        ASSERT_EQ(whole.status, 0) << whole.err;

        std::vector<std::string> argv_text = {VELMAR_FIND_PROGRAM, "--engine", "hog", "-q", "-j", "1", "--format", format,
                                              "--models", models, "-o", "out", "photos"};
        std::vector<char*> argv;
        for (auto& arg : argv_text)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
        // A few photos done (for CSV: three rows), then the signal.
        for (int i = 0; i < 3000 && records_in(read_file("out.journal"), format) < 3; ++i)
            usleep(10'000);
        kill(pid, SIGINT);
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "the run ended first";
        EXPECT_EQ(files_here(), (std::set<std::string>{"out.journal", "photos", "whole"}));
        const std::string journal = read_file("out.journal");
        EXPECT_GE(records_in(journal, format), 3u);
        EXPECT_LT(journal.size(), read_file("whole").size());

        // The format is told by the journal's content.
        const run_result update = run_find({"-q", "--models", models, "--update", "out", "-o", "out", "photos"},
                                           dir.path());
        EXPECT_EQ(update.status, 0) << update.err;
        EXPECT_EQ(read_file("out"), read_file("whole"));
        EXPECT_EQ(files_here(), (std::set<std::string>{"out", "photos", "whole"}));
    }
}

// A CSV or JSON Lines run stopped before its first record leaves an empty
// journal, which cannot tell its format: the output's name tells it, and
// --update -o FILE resumes in that format.
TEST(VelmarFindUpdate, AnEmptyJournalResumesInTheFormatOfItsName)
{
    struct row {
        std::string name, format;
    };
    for (const row& r : {row{"e.csv", "csv"}, row{"e.jsonl", "jsonl"}, row{"e.out", "xml"}}) {
        SCOPED_TRACE(r.name);
        scoped_workdir dir;
        make_photos(2);
        const run_result whole =
            run_find({"-q", "--format", r.format, "--models", models, "-o", "whole", "photos"}, dir.path());
        ASSERT_EQ(whole.status, 0) << whole.err;
        std::ofstream(r.name + ".journal").flush();
        const run_result update =
            run_find({"-q", "--models", models, "--update", r.name, "-o", r.name, "photos"}, dir.path());
        EXPECT_EQ(update.status, 0) << update.err;
        EXPECT_EQ(read_file(r.name), read_file("whole"));
    }
}

// Records whose stamp still holds but whose fields no run of ours writes
// (numbers out of range or not numbers, markup, an unbalanced quote) are
// dropped, and their photos searched again: the update equals a fresh run.
TEST(VelmarFindUpdate, RecordsThatAreNotOursAreSearchedAgain)
{
    // Replaces the first `from` with `to`.
    const auto replace = [](std::string from, std::string to) {
        return [from, to](std::string& text) {
            const std::size_t at = text.find(from);
            if (at != std::string::npos)
                text.replace(at, from.size(), to);
            return at != std::string::npos;
        };
    };
    // Sets the confidence of the first CSV row with a face.
    const auto csv_confidence = [](std::string value) {
        return [value](std::string& text) {
            const std::size_t model = text.find(",built-in,");
            if (model == std::string::npos)
                return false;
            const std::size_t start = text.rfind(',', model - 1) + 1;
            text.replace(start, model - start, value);
            return true;
        };
    };
    struct row {
        std::string format, what;
        std::function<bool(std::string&)> tamper;
    };
    const std::vector<row> rows = {
        {"xml", "a huge left edge", replace("left='", "left='1e308' x='")},
        {"xml", "a height of nan", replace("height='", "height='nan' x='")},
        {"jsonl", "a negative width", replace("\"width\":", "\"width\":-5,\"w\":")},
        {"jsonl", "markup for an edge", replace("\"left\":", "\"left\":\"<script>\",\"l\":")},
        {"jsonl", "a search no run names", replace("\"search\":\"hog+small\"", "\"search\":\"<b>\"")},
        {"csv", "an unbalanced quote", replace(",built-in,", ",\"built-in,")},
        {"csv", "an infinite confidence", csv_confidence("inf")},
        {"csv", "a confidence of nan", csv_confidence("nan")},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.format + ": " + r.what);
        scoped_workdir dir;
        make_photos(2);
        const run_result whole =
            run_find({"-q", "--format", r.format, "--models", models, "-o", "whole", "photos"}, dir.path());
        ASSERT_EQ(whole.status, 0) << whole.err;
        std::string tampered = read_file("whole");
        ASSERT_TRUE(r.tamper(tampered));
        std::ofstream("out", std::ios::binary) << tampered;
        // The records' stamps still hold: only their fields say they are not ours.
        const run_result update =
            run_find({"-q", "--format", r.format, "--models", models, "--update", "out", "photos"}, dir.path());
        EXPECT_EQ(update.status, 0) << update.err;
        EXPECT_EQ(read_file("out"), read_file("whole"));
    }
}

// Each record names the options it was searched with: an update with other
// options searches every photo again, as do records of earlier versions,
// which name none.
TEST(VelmarFindUpdate, RecordsOfOtherSearchOptionsAreSearchedAgain)
{
    for (const std::string format : {"xml", "csv", "jsonl"}) {
        SCOPED_TRACE(format);
        scoped_workdir dir;
        make_photos(2);
        const std::vector<std::string> base = {"-q", "--format", format, "--models", models};
        const auto with = [&](std::vector<std::string> args) {
            args.insert(args.begin(), base.begin(), base.end());
            return args;
        };
        ASSERT_EQ(run_find(with({"-o", "hog", "photos"}), dir.path()).status, 0);
        const std::string hog = read_file("hog");
        for (const std::vector<std::string>& other : {std::vector<std::string>{"--neural"},
                                                       std::vector<std::string>{"--no-small"}}) {
            SCOPED_TRACE(other[0]);
            std::vector<std::string> args = other;
            args.insert(args.end(), {"-o", "fresh", "photos"});
            ASSERT_EQ(run_find(with(args), dir.path()).status, 0);
            EXPECT_NE(read_file("fresh"), hog);
            std::ofstream("out", std::ios::binary) << hog;
            args = other;
            args.insert(args.end(), {"--update", "out", "photos"});
            const run_result update = run_find(with(args), dir.path(), traced("trace.txt"));
            EXPECT_EQ(update.status, 0) << update.err;
            EXPECT_EQ(read_file("out"), read_file("fresh"));
            EXPECT_EQ(photos_opened(read_file("trace.txt")).size(), 2u);
        }
        // The same output without its search fields, as earlier versions
        // wrote it: read, and every photo searched again.
        std::string old = hog;
        const std::string search = format == "xml" ? " search='hog+small'" : format == "csv" ? ",hog+small" : ",\"search\":\"hog+small\"";
        for (std::size_t at = old.find(search); at != std::string::npos; at = old.find(search, at))
            old.erase(at, search.size());
        ASSERT_EQ(old.find("hog+small"), std::string::npos);
        std::ofstream("out", std::ios::binary) << old;
        const run_result update = run_find(with({"--update", "out", "photos"}), dir.path(), traced("trace.txt"));
        EXPECT_EQ(update.status, 0) << update.err;
        EXPECT_EQ(read_file("out"), hog);
        EXPECT_EQ(photos_opened(read_file("trace.txt")).size(), 2u);
    }
}

TEST(VelmarFindUpdate, SearchesOnlyWhatChangedOrIsNewAndOpensNoOtherPhoto)
{
    scoped_workdir dir;
    make_photos(8);
    ASSERT_EQ(run_find({"-q", "--csv", "--models", models, "-o", "out.csv", "photos"}, dir.path()).status, 0);
    const std::string before = read_file("out.csv");

    // An unchanged library: no photo is opened, and a photo whose bytes
    // changed under the same size and mtime would show if it were read.
    const std::string garbage_at = "photos/p11_2009_004587.jpg";
    struct stat kept {};
    ASSERT_EQ(::stat(garbage_at.c_str(), &kept), 0);
    std::ofstream(garbage_at, std::ios::binary | std::ios::trunc) << std::string(kept.st_size, 'x');
    const timespec times[2] = {kept.st_atim, kept.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, garbage_at.c_str(), times, 0), 0);
    run_result run = run_find({"-q", "--models", models, "--update", "out.csv", "photos"}, dir.path(),
                              traced("trace.txt"));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(read_file("out.csv"), before);
    EXPECT_EQ(photos_opened(read_file("trace.txt")), std::set<std::string>{});
    EXPECT_NE(read_file("trace.txt").find("out.csv"), std::string::npos);  // the trace works
    fs::copy_file(std::string(VELMAR_SAMPLES_DIR) + "/2009_004587.jpg", garbage_at,
                  fs::copy_options::overwrite_existing);

    // One photo touched, one added, one removed: the first two are searched.
    const std::string touched = "photos/p12_2008_001009.jpg", added = "photos/p99_new.jpg";
    ASSERT_EQ(::utimensat(AT_FDCWD, touched.c_str(), nullptr, 0), 0);
    fs::copy_file(std::string(VELMAR_SAMPLES_DIR) + "/2008_002470.jpg", added);
    fs::remove("photos/p13_2008_001322.jpg");
    run = run_find({"-q", "--models", models, "--update", "out.csv", "photos"}, dir.path(),
                   traced("trace.txt"));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(photos_opened(read_file("trace.txt")),
              (std::set<std::string>{garbage_at, touched, added}));
    const run_result fresh = run_find({"-q", "--csv", "--models", models, "photos"}, dir.path());
    ASSERT_EQ(fresh.status, 0) << fresh.err;
    EXPECT_EQ(read_file("out.csv"), fresh.out);
    EXPECT_NE(fresh.out.find(added), std::string::npos);
    EXPECT_EQ(files_here(), (std::set<std::string>{"out.csv", "photos", "trace.txt"}));
}

TEST(VelmarFindUpdate, RefusesAnEarlierOutputItCannotTakeAndWritesNothing)
{
    scoped_workdir dir;
    make_photos(1);
    ASSERT_EQ(run_find({"-q", "--models", models, "-o", "good.xml", "photos"}, dir.path()).status, 0);
    fs::copy_file("photos/p10_2008_002506.jpg", "photo.jpg");
    std::ofstream("notes.txt") << "a list of things\n";
    std::ofstream("old.csv") << "photos/a.jpg,1,2,3,4,0.500000,built-in\n";
    fs::create_directory("folder");
    // Journals beside a good output that are none: 1.5 GB of zeros (sparse,
    // told from its first bytes, never read whole) and a line of text.
    fs::copy_file("good.xml", "zeros.xml");
    std::ofstream("zeros.xml.journal").flush();
    fs::resize_file("zeros.xml.journal", 1'500'000'000);
    fs::copy_file("good.xml", "text.xml");
    std::ofstream("text.xml.journal") << "precious data\n";
    struct row {
        std::vector<std::string> args;
        std::string said;
    };
    const std::vector<row> rows = {
        {{"--update", "photo.jpg"}, "photo.jpg: not an output of velmar-find"},
        {{"--update", "notes.txt"}, "notes.txt: not an output of velmar-find"},
        {{"--update", "old.csv"}, "old.csv: not an output of velmar-find"},
        {{"--update", "missing.xml"}, "missing.xml: no such file"},
        {{"--update", "folder"}, "folder: not a regular file"},
        {{"--update", "zeros.xml"}, "zeros.xml.journal: not an output of velmar-find (a NUL byte at byte 0)"},
        {{"--update", "text.xml"}, "text.xml.journal: not an output of velmar-find"},
        {{"--update", "good.xml", "--jsonl"}, "another format"},
        {{"--update", "good.xml", "--merge"}, "--merge takes no --update"},
    };
    const std::set<std::string> files = files_here();
    const std::string good = read_file("good.xml");
    for (const row& r : rows) {
        std::vector<std::string> args = r.args;
        args.insert(args.end(), {"-q", "--models", models, "photos"});
        const auto started = std::chrono::steady_clock::now();
        const run_result run = run_find(args, dir.path());
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(), 5.0)
            << r.said;
        EXPECT_EQ(run.status, 2) << r.said;
        EXPECT_NE(run.err.find(r.said), std::string::npos) << run.err;
        EXPECT_TRUE(run.out.empty());
        EXPECT_EQ(files_here(), files) << r.said;
        EXPECT_EQ(read_file("good.xml"), good);
        EXPECT_EQ(read_file("old.csv"), "photos/a.jpg,1,2,3,4,0.500000,built-in\n");
    }

    // A second run on an output whose journal another run holds.
    const std::string started = velmar::dataset_header();
    const int held = ::open("good.xml.journal", O_RDWR | O_CREAT, 0644);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::write(held, started.data(), started.size()), static_cast<ssize_t>(started.size()));
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    const run_result run = run_find({"-q", "--models", models, "--update", "good.xml", "photos"}, dir.path());
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("another run is writing it"), std::string::npos) << run.err;
    EXPECT_EQ(read_file("good.xml"), good);
    EXPECT_EQ(read_file("good.xml.journal"), started);
    ::close(held);
}

TEST(VelmarFindUpdate, AJournalPlantedAsALinkOrNotAFileIsRefusedAndNothingElseIsWritten)
{
    scoped_workdir dir;
    make_photos(1);
    fs::create_directory("outside");
    std::ofstream("outside/victim.txt") << "precious data\n";
    struct row {
        std::string what;
        std::function<void()> plant;
        std::string said;
    };
    const std::vector<row> rows = {
        {"a link to another file",
         [] { fs::create_symlink("outside/victim.txt", "out.xml.journal"); }, "is a symbolic link"},
        {"a dangling link",
         [] { fs::create_symlink("outside/new.txt", "out.xml.journal"); }, "is a symbolic link"},
        {"a named pipe", [] { ASSERT_EQ(::mkfifo("out.xml.journal", 0600), 0); }, "is not a regular file"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        r.plant();
        const std::set<std::string> files = files_here();
        const run_result run = run_find({"-q", "--models", models, "-o", "out.xml", "photos"}, dir.path());
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find(r.said), std::string::npos) << run.err;
        EXPECT_EQ(files_here(), files);
        EXPECT_FALSE(fs::exists(fs::symlink_status("out.xml")));
        EXPECT_EQ(read_file("outside/victim.txt"), "precious data\n");
        EXPECT_FALSE(fs::exists("outside/new.txt"));
        fs::remove("out.xml.journal");
    }
    // With the journal's place clear, the same run writes its output.
    EXPECT_EQ(run_find({"-q", "--models", models, "-o", "out.xml", "photos"}, dir.path()).status, 0);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status("out.xml")));
}
