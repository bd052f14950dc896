#ifndef VELMAR_TESTS_SPAWN_PROGRAM_H
#define VELMAR_TESTS_SPAWN_PROGRAM_H

#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

// Runs argv[0] (a path) with the arguments argv[1..] as a child process and
// waits for it. Standard input is read from the file `input`; standard output
// and error go to the files `output` and `error` (created or truncated), or are
// left as this process's own when empty. With `usage`, the child's resource
// use (its peak resident size among them) is stored there.
//   ensures: returns the child's exit status, or -1 when it could not be
//            started or did not exit normally (killed by a signal).
inline int spawn_program(std::vector<std::string> argv, const std::string& input,
                         const std::string& output, const std::string& error, rusage* usage = nullptr)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!input.empty())
        posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    if (!output.empty())
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!error.empty())
        posix_spawn_file_actions_addopen(&actions, 2, error.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> args;
    for (auto& arg : argv)
        args.push_back(arg.data());
    args.push_back(nullptr);

    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;
    int status = 0;
    rusage ignored{};
    wait4(pid, &status, 0, usage ? usage : &ignored);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Starts argv[0] (a path) with the arguments argv[1..], checks `ready` every
// 5 ms for at most `seconds`, then sends the child `signal` and waits for it.
//   ensures: returns the child's wait status, or -1 when it could not be
//            started.
inline int interrupt_program(std::vector<std::string> argv, const std::function<bool()>& ready, int signal,
                             double seconds = 30)
{
    std::vector<char*> args;
    for (auto& arg : argv)
        args.push_back(arg.data());
    args.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0)
        return -1;
    for (int i = 0; i < seconds * 200 && !ready(); ++i)
        usleep(5'000);
    kill(pid, signal);
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

#endif
