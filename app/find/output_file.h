#ifndef VELMAR_APP_FIND_OUTPUT_FILE_H
#define VELMAR_APP_FIND_OUTPUT_FILE_H

#include <cstdio>
#include <string>

// Where a run's dataset goes: a file that is replaced in one step when the
// run succeeds, or standard output.
namespace velmar::find {

// A dataset being written.
class output_file {
public:
    // With an empty target, writes to a duplicate of stdout_fd. Otherwise
    // creates a temporary file beside `target` (same folder, hidden name),
    // with the mode a new file would get; `target` itself is not touched.
    //   throws: std::runtime_error naming the target and the reason when the
    //           temporary file cannot be created or target is a folder.
    output_file(const std::string& target, int stdout_fd);
    // ensures: if commit() has not succeeded, the temporary file is removed
    //          (target keeps whatever it held before).
    ~output_file();
    output_file(const output_file&) = delete;
    output_file& operator=(const output_file&) = delete;

    // ensures: appends text.
    // throws: std::runtime_error with the reason on a write error.
    void write(const std::string& text);

    // Finishes the output: flushes it, and for a file target writes it to
    // disk and renames the temporary file to the target (replacing it).
    //   throws: std::runtime_error with the reason when any step fails; the
    //           temporary file is then removed by the destructor.
    void commit();

    // ensures: returns what the output is called in messages.
    std::string name() const;

private:
    std::string target_;
    std::string temp_;  // empty for standard output
    std::FILE* file_ = nullptr;
    bool committed_ = false;
};

}  // namespace velmar::find

#endif
