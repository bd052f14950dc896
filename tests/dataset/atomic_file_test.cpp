// Files replaced in one step: the old file or the whole new one, the mode
// kept, and no temporary file left by a signal however many are open.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "dataset/atomic_file.h"
#include "tests/support/read_file.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

std::set<std::string> names_in(const std::string& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

void write_text(const std::string& path, const std::string& text)
{
    velmar::atomic_file file(path);
    file.write(text);
    file.commit();
}

}  // namespace

TEST(AtomicFile, ReplacesInOneStepKeepingTheModeAndLeavesNothingUncommitted)
{
    temp_dir dir;
    const std::string path = dir.file("out.txt");
    write_text(path, "old\n");
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    {
        velmar::atomic_file file(path);
        file.write("new, never committed\n");
        EXPECT_EQ(read_file(path), "old\n");  // untouched while written
        EXPECT_EQ(names_in(dir.path()).size(), 2u);
    }
    EXPECT_EQ(read_file(path), "old\n");
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"out.txt"});

    write_text(path, "new\n");
    EXPECT_EQ(read_file(path), "new\n");
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"out.txt"});
}

// A process with several files half written at once (an output, sidecars,
// crops on other threads), ended by each signal: none of its temporary files
// is left, and the files they would have replaced keep their bytes.
TEST(AtomicFile, ASignalRemovesEveryOpenTemporaryFile)
{
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        temp_dir dir;
        write_text(dir.file("kept.txt"), "kept\n");
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(ready[0]);
            std::vector<std::unique_ptr<velmar::atomic_file>> files;
            for (const char* name : {"kept.txt", "a.xml", "b.jpg", "c.xmp"}) {
                files.push_back(std::make_unique<velmar::atomic_file>(dir.file(name)));
                files.back()->write("half written\n");
            }
            // One committed and one given up before the signal: neither is
            // the handler's any more.
            write_text(dir.file("done.txt"), "done\n");
            { velmar::atomic_file given_up(dir.file("given_up.txt")); }
            (void)!::write(ready[1], "x", 1);
            for (;;)
                ::pause();
        }
        ::close(ready[1]);
        char byte = 0;
        ASSERT_EQ(::read(ready[0], &byte, 1), 1);  // every file open
        ::close(ready[0]);
        EXPECT_EQ(names_in(dir.path()).size(), 6u);  // kept, done and four temporary files
        ASSERT_EQ(::kill(pid, signal), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal);
        EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"done.txt", "kept.txt"}));
        EXPECT_EQ(read_file(dir.file("kept.txt")), "kept\n");
        EXPECT_EQ(read_file(dir.file("done.txt")), "done\n");
    }
}
