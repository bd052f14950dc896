// velmar-find --people, run as a subprocess on dlib's examples/johns (five
// people, eleven photos each): the grouping against the folders' names, the
// same bytes for any -j in every format, the persons' order and what each
// format carries, and the models it needs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include <sys/resource.h>
#include <sys/stat.h>

#include <dlib/data_io.h>
#include <dlib/image_io.h>
#include <dlib/image_transforms.h>

#include "recognition/people_grouping.h"
#include "tests/support/people_models.h"
#include "tests/support/read_file.h"
#include "tests/support/spawn_program.h"
#include "tests/support/temp_dir.h"

namespace {

// The ".." stays in the path as written: the interrupted-run test searches the system call trace
// for this exact text, so the folder must be spelled there as it was passed to the program.
const std::string johns = std::string(VELMAR_SAMPLES_DIR) + "/../johns";

// Splits at every separator and knows no quoting, so a photo path holding a comma would shift the
// cells after it. An empty line gives no cells.
std::vector<std::string> split(const std::string& line, char separator)
{
    std::vector<std::string> cells;
    std::istringstream fields(line);
    std::string cell;
    while (std::getline(fields, cell, separator))
        cells.push_back(cell);
    // std::getline reports no field after a final separator, so "a,b," would give two cells. The
    // empty last one is added here, because a face without a person ends its line that way.
    if (!line.empty() && line.back() == separator)
        cells.push_back("");
    return cells;
}

// Each CSV face's photo and person (0 for none), in order.
std::vector<std::pair<std::string, int>> persons_of_csv(const std::string& text)
{
    std::vector<std::pair<std::string, int>> faces;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const auto cells = split(line, ',');
        // A non-fatal check, since gtest's ASSERT macros need a function returning void. The size
        // is therefore tested again below before cells 1 and 10 are read; a row whose second cell
        // is empty is left out.
        EXPECT_EQ(cells.size(), 11u) << line;  // the ten fields, then the person
        if (cells.size() == 11 && !cells[1].empty())
            faces.emplace_back(cells[0], cells[10].empty() ? 0 : std::stoi(cells[10]));
    }
    return faces;
}

// A models folder with the HOG bank, the landmarks and the recognition net.
class people_find : public testing::Test {
protected:
    // Also called directly by the models test, which deletes the folder and needs a whole one
    // again for each case.
    void SetUp() override
    {
        make_people_models(models_);
    }
    // With `out` empty, the output is named by the arguments (--update).
    int run(std::vector<std::string> args, const std::string& out, std::vector<std::string> prefix = {})
    {
        // The prefix comes first in the command line, so that a tool such as strace can start the
        // program and watch it.
        std::vector<std::string> argv = prefix;
        for (const std::string& arg : {std::string(VELMAR_FIND_PROGRAM), std::string("--engine"), std::string("hog"),
                                       std::string("--people"),
                                       std::string("-q"), std::string("--models"), models_})
            argv.push_back(arg);
        if (!out.empty()) {
            argv.push_back("-o");
            argv.push_back(out);
        }
        argv.insert(argv.end(), args.begin(), args.end());
        return spawn_program(argv, "", dir_.file("out.txt"), dir_.file("errors.txt"));
    }
    // Must stay declared before models_, whose initializer calls dir_.file(): members are
    // initialized in the order of their declaration.
    temp_dir dir_;
    std::string models_ = dir_.file("models");
};

TEST_F(people_find, groups_dlibs_johns_by_person_with_the_same_bytes_for_any_job_count)
{
    for (const char* format : {"csv", "xml", "jsonl"}) {
        std::string first;
        for (const char* jobs : {"1", "3"}) {
            // The job count and the format are both part of the name, so no run overwrites
            // another, and faces1.csv and faces1.xml are still there for the checks after the
            // loops.
            const std::string out = dir_.file(std::string("faces") + jobs + "." + format);
            ASSERT_EQ(run({"--format", format, "-j", jobs, johns}, out), 0) << read_file(dir_.file("errors.txt"));
            const std::string text = read_file(out);
            // The run with one job sets the text that the run with three is compared to.
            if (first.empty())
                first = text;
            EXPECT_EQ(text, first) << format << " -j " << jobs;
        }
    }
    const auto faces = persons_of_csv(read_file(dir_.file("faces1.csv")));
    // Five of the 55 photos may go without a face. The floor keeps a good score from resting on a
    // handful of faces.
    ASSERT_GE(faces.size(), 50u);
    std::map<std::string, int> people;  // folder name -> its number
    std::vector<int> groups, truth;
    for (const auto& [photo, person] : faces) {
        // The truth is the name of the folder holding the photo: ".../John_Simm/x.jpg" gives
        // "John_Simm".
        const std::string name = std::filesystem::path(photo).parent_path().filename().string();
        // emplace leaves a name already present untouched and returns its entry. The first folder
        // seen gets 1, the next new one 2, and a later photo of the first gets 1 again.
        truth.push_back(people.emplace(name, static_cast<int>(people.size()) + 1).first->second);
        groups.push_back(person);
    }
    // The folder numbers need not match the program's person numbers: B-cubed compares which faces
    // are put together, not what the groups are called.
    const velmar::bcubed_score score = velmar::bcubed(groups, truth);
    EXPECT_GE(score.f, 0.98) << "precision " << score.precision << " recall " << score.recall;

    // The XML boxes carry the persons as dlib's labels, in the CSV's order.
    dlib::image_dataset_metadata::dataset data;
    dlib::image_dataset_metadata::load_image_dataset_metadata(data, dir_.file("faces1.xml"));
    // The text after "person " is the number, so "person 12" gives 12, and a box without a label
    // gives 0 as an empty CSV cell does. Comparing whole vectors also checks the number of boxes
    // and their order.
    std::vector<int> labelled;
    for (const auto& image : data.images)
        for (const auto& box : image.boxes)
            labelled.push_back(box.label.empty() ? 0 : std::stoi(box.label.substr(std::string("person ").size())));
    EXPECT_EQ(labelled, groups);
}

TEST_F(people_find, numbers_persons_by_group_size_and_leaves_a_face_alone_without_one)
{
    // In list order: two photos of John Simm, four of John Salley, one of
    // John Savage. Salley's group is the largest: person 1; Savage alone
    // has none.
    const std::string photos = dir_.file("photos");
    std::filesystem::create_directory(photos);
    // Copies the first `count` photos of a person under names made of the prefix and an index,
    // such as b0.jpg to b3.jpg. The prefix thus decides where the person comes in the sorted list.
    const auto take = [&](const std::string& person, int count, const std::string& prefix) {
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(johns + "/" + person))
            files.push_back(entry.path());
        // A directory iterator gives entries in no specified order; sorting makes the test take
        // the same photos on every machine.
        std::sort(files.begin(), files.end());
        for (int i = 0; i < count; ++i)
            std::filesystem::copy_file(files[static_cast<std::size_t>(i)],
                                       photos + "/" + prefix + std::to_string(i) + ".jpg");
    };
    // The smaller group comes first in the list on purpose: numbering by first appearance would
    // make Simm person 1, and only numbering by size makes him 2.
    take("John_Simm", 2, "a");
    take("John_Salley", 4, "b");
    take("John_Savage", 1, "c");

    const std::string csv = dir_.file("faces.csv"), jsonl = dir_.file("faces.jsonl"), xml = dir_.file("faces.xml");
    ASSERT_EQ(run({"--csv", photos}, csv), 0) << read_file(dir_.file("errors.txt"));
    ASSERT_EQ(run({"--jsonl", photos}, jsonl), 0);
    // No format is named here, so this run also checks that XML is the default.
    ASSERT_EQ(run({photos}, xml), 0);
    std::vector<int> persons;
    for (const auto& [photo, person] : persons_of_csv(read_file(csv)))
        persons.push_back(person);
    EXPECT_EQ(persons, (std::vector<int>{2, 2, 1, 1, 1, 1, 0}));

    const std::string lines = read_file(jsonl);
    // One line for each of the seven faces, the one without a person included.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 7);
    // The closing brace is part of the text searched for, so the person must be the last field of
    // the object.
    EXPECT_NE(lines.find("\"model\":\"built-in\",\"person\":2}"), std::string::npos) << lines;
    EXPECT_NE(lines.find("\"person\":null}"), std::string::npos) << lines;
    const std::string dataset = read_file(xml);
    EXPECT_NE(dataset.find("'><label>person 1</label></box>\n"), std::string::npos) << dataset;
    // Two groups use up two numbers; the face left alone must not take a third.
    EXPECT_EQ(dataset.find("person 3"), std::string::npos) << dataset;
}

TEST_F(people_find, an_update_describes_only_the_new_photos_and_equals_a_fresh_run)
{
    // 50 of the 55 photos first, then the other 5 added.
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(johns))
        if (entry.is_regular_file())
            files.push_back(entry.path());
    // The position in this sorted list becomes the number in the copied name, which is later
    // turned back into a position, so the order must be fixed.
    std::sort(files.begin(), files.end());
    const std::string photos = dir_.file("photos");
    std::filesystem::create_directory(photos);
    std::set<std::string> added;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string name = "p" + std::to_string(100 + i) + ".jpg";
        // Picks positions 5, 16, 27, 38 and 49. With eleven photos to a folder that is one of each
        // person, and the new photos fall between old ones in the list instead of at its end.
        if (i % 11 == 5)
            added.insert(photos + "/" + name);
        else
            std::filesystem::copy_file(files[i], photos + "/" + name);
    }
    for (const char* format : {"csv", "xml", "jsonl"}) {
        SCOPED_TRACE(format);
        const std::string out = dir_.file(std::string("faces.") + format);
        ASSERT_EQ(run({"--format", format, photos}, out), 0) << read_file(dir_.file("errors.txt"));
        ASSERT_TRUE(std::filesystem::exists(out + ".descriptors"));
        // The three characters before ".jpg" give the source back: "p105.jpg" yields 105, and 105
        // - 100 is files[5].
        for (const std::string& photo : added)
            std::filesystem::copy_file(files[std::stoul(photo.substr(photo.size() - 7, 3)) - 100], photo);

        const std::string trace = dir_.file("trace.txt");
        // strace's -f follows threads and child processes too, so a photo opened by a worker is
        // also in the trace. The output argument is empty because --update names the file.
        ASSERT_EQ(run({"--update", out, photos}, "", {"/usr/bin/strace", "-f", "-qq", "-e", "trace=open,openat", "-o", trace}),
                  0)
            << read_file(dir_.file("errors.txt"));
        // Takes the quoted path from each traced line that names something below the photos
        // folder. Being a set, it counts a photo opened several times once; the folder itself,
        // with no slash after it, does not match.
        std::set<std::string> opened;
        std::istringstream lines(read_file(trace));
        for (std::string line; std::getline(lines, line);)
            if (const std::size_t at = line.find("\"" + photos + "/"); at != std::string::npos)
                opened.insert(line.substr(at + 1, line.find('"', at + 1) - at - 1));
        // Equality works both ways: each new photo was read, and none of the old ones was.
        EXPECT_EQ(opened, added);

        const std::string fresh = dir_.file(std::string("fresh.") + format);
        ASSERT_EQ(run({"--format", format, photos}, fresh), 0);
        EXPECT_EQ(read_file(out), read_file(fresh));
        EXPECT_EQ(read_file(out + ".descriptors"), read_file(fresh + ".descriptors"));
        // Takes the added photos out again, so that the next format also starts from the 50 and
        // the copies above find no file in their way.
        for (const std::string& photo : added)
            std::filesystem::remove(photo);
    }
}

TEST_F(people_find, an_interrupted_run_updated_describes_only_the_rest_and_equals_a_whole_run)
{
    const std::string whole = dir_.file("whole.csv");
    ASSERT_EQ(run({"--csv", johns}, whole), 0) << read_file(dir_.file("errors.txt"));

    // A run ended by a signal once a few photos' descriptors are in the
    // journal (each photo's record is over 600 bytes).
    const std::string out = dir_.file("out.csv"), journal = out + ".descriptors.journal";
    // The command is spelled out because run() waits for the program to end, while here it has to
    // be stopped once the journal has grown to 3000 bytes.
    const int status = interrupt_program(
        {VELMAR_FIND_PROGRAM, "--engine", "hog", "--people", "-q", "-j", "1", "--csv", "--models", models_, "-o", out, johns},
        [&] { return read_file(journal).size() >= 3000; }, SIGINT);
    // Had the run finished before the signal, there would be nothing to resume; the test then
    // fails here instead of passing without having tested anything.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "the run ended first";
    // The interrupted run must leave no output under the final name; the update below starts from
    // the journal alone.
    ASSERT_FALSE(std::filesystem::exists(out));
    const std::size_t done = read_file(journal).size();
    ASSERT_GE(done, 3000u);

    const std::string trace = dir_.file("trace.txt");
    ASSERT_EQ(run({"--update", out, johns}, "", {"/usr/bin/strace", "-f", "-qq", "-e", "trace=open,openat", "-o", trace}), 0)
        << read_file(dir_.file("errors.txt"));
    EXPECT_EQ(read_file(out), read_file(whole));
    EXPECT_EQ(read_file(out + ".descriptors"), read_file(whole + ".descriptors"));
    EXPECT_FALSE(std::filesystem::exists(journal));
    // The photos of the journal were not opened again.
    std::set<std::string> opened;
    // The person folders below johns may be opened as well, to list them, so only paths ending in
    // .jpg are counted.
    std::istringstream lines(read_file(trace));
    for (std::string line; std::getline(lines, line);)
        if (const std::size_t at = line.find("\"" + johns + "/"); at != std::string::npos &&
                                                                   line.find(".jpg\"") != std::string::npos)
            opened.insert(line.substr(at + 1, line.find('"', at + 1) - at - 1));
    // At least one opened photo shows that the trace was matched and that work was left to do;
    // fewer than 55 shows that the journal was used.
    EXPECT_GE(opened.size(), 1u);
    EXPECT_LT(opened.size(), 55u);
}

TEST_F(people_find, a_damaged_descriptor_file_stops_an_update_and_writes_nothing)
{
    const std::string out = dir_.file("faces.xml");
    ASSERT_EQ(run({johns + "/John_Simm"}, out), 0);
    const std::string before = read_file(out);
    const std::string descriptors = read_file(out + ".descriptors");
    // Three kinds of damage: the real file cut short by 100 bytes, a lone header line with another
    // number, and text of no such format.
    for (const std::string& damaged : {descriptors.substr(0, descriptors.size() - 100),
                                       std::string("velmar-descriptors 9\n"), std::string("something else")}) {
        // The temporary stream is closed at the end of this statement, so the damaged bytes are on
        // disk before the program starts.
        std::ofstream(out + ".descriptors", std::ios::binary) << damaged;
        EXPECT_EQ(run({"--update", out, johns + "/John_Simm"}, ""), 2);
        const std::string errors = read_file(dir_.file("errors.txt"));
        EXPECT_NE(errors.find(out + ".descriptors: not a descriptor file of velmar-find"), std::string::npos)
            << errors;
        EXPECT_EQ(read_file(out), before);
    }
    // Without it, every photo is searched again.
    std::filesystem::remove(out + ".descriptors");
    EXPECT_EQ(run({"--update", out, johns + "/John_Simm"}, ""), 0);
    EXPECT_EQ(read_file(out), before);
    // The descriptors built anew must equal those of the first run byte for byte.
    EXPECT_EQ(read_file(out + ".descriptors"), descriptors);
}

TEST_F(people_find, a_descriptor_file_that_is_a_link_or_no_regular_file_is_refused_before_anything_is_written)
{
    const std::string out = dir_.file("faces.xml"), descriptors = out + ".descriptors";
    const std::string victim = dir_.file("victim.txt");
    // `make` puts the obstacle in place of the descriptor file, and `said` is the reason the error
    // message must give for it.
    struct case_ {
        const char* what;
        std::function<void()> make;
        const char* said;
    };
    const std::vector<case_> cases = {
        {"a link to another file", [&] { std::filesystem::create_symlink(victim, descriptors); },
         "a symbolic link"},
        {"a link to nothing", [&] { std::filesystem::create_symlink(dir_.file("none"), descriptors); },
         "a symbolic link"},
        // Opening a FIFO for writing would wait for a reader forever.
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(descriptors.c_str(), 0600), 0); }, "a FIFO"},
        {"a folder", [&] { std::filesystem::create_directory(descriptors); }, "a folder"},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.what);
        // Written anew for each case, so that a change made through the link in one case cannot
        // carry over into the next.
        std::ofstream(victim) << "keep me";
        c.make();
        EXPECT_EQ(run({johns + "/John_Simm"}, out), 2);
        const std::string errors = read_file(dir_.file("errors.txt"));
        EXPECT_NE(errors.find("cannot write " + descriptors + ": " + c.said), std::string::npos) << errors;
        EXPECT_EQ(read_file(victim), "keep me");
        EXPECT_FALSE(std::filesystem::exists(out));
        EXPECT_FALSE(std::filesystem::exists(out + ".journal")) << "a journal left for nothing";
        // remove_all deletes a symbolic link itself and not what it points to, and it handles the
        // FIFO and the folder as well, so each case starts with the path free.
        std::filesystem::remove_all(descriptors);
    }
}

TEST_F(people_find, through_a_link_the_descriptors_go_beside_the_file_written_and_an_update_reuses_them)
{
    const std::string real = dir_.file("data/faces.csv"), link = dir_.file("faces.csv");
    std::filesystem::create_directory(dir_.file("data"));
    // The link points to a file that does not exist yet; the first run has to create it through
    // the link.
    std::filesystem::create_symlink(real, link);
    ASSERT_EQ(run({"--csv", johns + "/John_Simm"}, link), 0) << read_file(dir_.file("errors.txt"));
    EXPECT_TRUE(std::filesystem::exists(real + ".descriptors"));
    EXPECT_FALSE(std::filesystem::exists(link + ".descriptors"));
    // The link must still be one: replacing it with a regular file would leave the real file
    // without the new result.
    EXPECT_TRUE(std::filesystem::is_symlink(link));

    // Updated through the link or through the file, no photo is opened again.
    for (const std::string& named : {link, real}) {
        SCOPED_TRACE(named);
        const std::string trace = dir_.file("trace.txt");
        ASSERT_EQ(run({"--update", named, johns + "/John_Simm"}, "",
                      {"/usr/bin/strace", "-f", "-qq", "-e", "trace=open,openat", "-o", trace}),
                  0)
            << read_file(dir_.file("errors.txt"));
        EXPECT_EQ(read_file(trace).find(".jpg\""), std::string::npos) << "a photo was searched again";
    }
}

// The peak resident memory of a run of velmar-find --people over `photos`
// with `args`, in KiB; -1 when it failed.
long peak_of_run(const std::vector<std::string>& args, const std::string& models, const std::string& photos)
{
    std::vector<std::string> argv = {VELMAR_FIND_PROGRAM, "--engine", "hog", "-q", "--people", "--models", models, "-o", "/dev/null"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(photos);
    // Linux gives ru_maxrss in KiB. A failed run returns -1, which the caller's check for a value
    // above 0 catches.
    rusage usage{};
    return spawn_program(argv, "", "", "", &usage) == 0 ? usage.ru_maxrss : -1;
}

TEST_F(people_find, a_memory_budget_that_holds_one_photo_keeps_the_peak_of_one_photo_at_a_time)
{
    // Four 12 MP photos, each needing more than half of the budget: one is
    // worked on at a time, whatever the job count. Photos decoded before
    // they were admitted, and memory the allocator kept in each worker's
    // arena, took the peak of four jobs far above that of one.
    const std::string photos = dir_.file("large");
    std::filesystem::create_directory(photos);
    dlib::array2d<dlib::rgb_pixel> small, large;
    dlib::load_image(small, std::string(VELMAR_SAMPLES_DIR) + "/bald_guys.jpg");
    // Both sides are multiplied by the scale, so the area grows with its square, hence the root: a
    // photo of 1500 by 2000 pixels would get sqrt(12e6 / 3e6) = 2 and become 3000 by 4000.
    const double scale = std::sqrt(12e6 / double(small.nr() * small.nc()));
    large.set_size(std::lround(small.nr() * scale), std::lround(small.nc() * scale));
    dlib::resize_image(small, large);
    for (int i = 0; i < 4; ++i)
        dlib::save_jpeg(large, photos + "/photo" + std::to_string(i) + ".jpg", 90);

    // The run with one job has no budget and serves as the measure for the other, so the test
    // needs no fixed number of KiB that would differ between machines.
    const long one_job = peak_of_run({"-j", "1"}, models_, photos);
    const long four_jobs = peak_of_run({"-j", "4", "--memory", "256"}, models_, photos);
    ASSERT_GT(one_job, 0);
    ASSERT_GT(four_jobs, 0);
    // Allows 15 percent above one job. Multiplying before dividing keeps the integer arithmetic
    // exact enough: 200000 KiB gives a limit of 230000.
    EXPECT_LE(four_jobs, one_job * 115 / 100) << "one job: " << one_job << " KiB, four: " << four_jobs << " KiB";
}

TEST_F(people_find, refuses_missing_or_foreign_models_naming_the_file)
{
    const std::string landmarks = models_ + "/shape_predictor_5_face_landmarks.dat";
    const std::string net = models_ + "/dlib_face_recognition_resnet_model_v1.dat";
    // `replaced` is the model file taken away, `by` the file linked in its place, or empty to
    // leave it missing, and `named` the path the error must begin its reason with.
    struct case_ {
        const char* what;
        std::string replaced, by, named;
    };
    const case_ cases[] = {
        {"no landmarks", landmarks, "", landmarks},
        {"the detector as the recognition net", net,
         std::string(VELMAR_DLIB_MODELS_DIR) + "/mmod_human_face_detector.dat", net},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(models_);
        // Builds the whole folder again, so that in each case just one model is wrong and the
        // error can only be about that one.
        SetUp();
        std::filesystem::remove(c.replaced);
        if (!c.by.empty())
            std::filesystem::create_symlink(c.by, c.replaced);
        const std::string out = dir_.file("out.xml");
        EXPECT_EQ(run({johns}, out), 2) << c.what;
        EXPECT_FALSE(std::filesystem::exists(out)) << c.what;
        const std::string errors = read_file(dir_.file("errors.txt"));
        EXPECT_NE(errors.find(c.named + ": "), std::string::npos) << c.what << ": " << errors;
        // Exactly one line: the fault is told once, and not again for each photo or worker.
        EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << c.what << ": " << errors;
    }
}

}  // namespace
