#ifndef VELMAR_TESTS_RUN_FIND_H
#define VELMAR_TESTS_RUN_FIND_H

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/read_file.h"
#include "tests/support/spawn_program.h"

// velmar-find run as a subprocess; VELMAR_FIND_PROGRAM is its path. The
// runs search with the HOG bank, which needs no model beyond the checkout's,
// unless their arguments name another engine (a later --engine or --neural
// counts).

struct run_result {
    int status = -1;
    std::string out;
    std::string err;
};

// How a run is started beyond its arguments.
struct run_setup {
    std::string input = "/dev/null";  // the file read as standard input
    // A file size limit in KiB (0: none). The program then runs under a shell
    // that sets it and ignores SIGXFSZ, so writing past it fails like a full disk.
    int size_limit_kib = 0;
    std::vector<std::string> prefix;  // a program and its arguments that run the command line
};

// Runs velmar-find with `args` in the working directory; standard output and
// error are collected through files in `scratch`, removed afterwards.
//   ensures: returns the exit status (-1 when killed) and both outputs.
inline run_result run_find(const std::vector<std::string>& args,
                           const std::filesystem::path& scratch, const run_setup& setup = {})
{
    const std::string out_path = (scratch / "stdout.txt").string();
    const std::string err_path = (scratch / "stderr.txt").string();
    std::vector<std::string> argv_text = {VELMAR_FIND_PROGRAM, "--engine", "hog"};
    if (setup.size_limit_kib > 0)
        argv_text = {"/bin/bash", "-c",
                     "ulimit -f " + std::to_string(setup.size_limit_kib) +
                         "; trap '' XFSZ; exec \"$0\" \"$@\"",
                     VELMAR_FIND_PROGRAM, "--engine", "hog"};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    argv_text.insert(argv_text.begin(), setup.prefix.begin(), setup.prefix.end());

    run_result result;
    result.status = spawn_program(argv_text, setup.input, out_path, err_path);
    result.out = read_file(out_path);
    result.err = read_file(err_path);
    std::filesystem::remove(out_path);
    std::filesystem::remove(err_path);
    return result;
}

#endif
