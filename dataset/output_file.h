#ifndef VELMAR_DATASET_OUTPUT_FILE_H
#define VELMAR_DATASET_OUTPUT_FILE_H

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "atomic_file.h"
#include "journal_file.h"

// Where a dataset goes: a file that is replaced in one step when the writing
// succeeds, a device, FIFO or socket written straight into, or standard
// output.
namespace velmar {

// ensures: returns the first of `paths` that names the same file as `target`
//          (links followed), or the empty string when none does, target is
//          empty or names no file.
std::string same_file_among(const std::string& target, const std::vector<std::string>& paths);

// ensures: returns the journal of an output to the file `target`: the file
//          it names, links followed, with ".journal" appended.
std::string journal_path(const std::string& target);

// ensures: returns the file an output to `target` replaces: target with its
//          symbolic links followed (a link's relative destination counts
//          from the link's folder), or target itself when that fails.
std::string written_path(const std::string& target);

// ensures: returns what stands at `path` when it is something other than a
//          regular file ("a symbolic link", "a folder", "a FIFO", "a
//          socket", "a device", or why it cannot be looked at), or the empty
//          string when it is a regular file or nothing.
std::string not_a_regular_file(const std::string& path);

// What an output may be written onto.
enum class output_target {
    // A file (replaced, through a symbolic link the file it points to), a
    // device, FIFO or socket (written into), or standard output.
    any,
    // Only a regular file, replaced under its own name, or a new one: a
    // symbolic link, folder, device, FIFO or socket there is refused. For
    // the files a run keeps beside others' (sidecars, descriptor files),
    // which a planted link must not redirect.
    regular_file,
};

// Standard output, or a device, FIFO or socket: written straight into.
class stream_file;

// A dataset being written.
class output_file {
public:
    // With an empty target, writes to a duplicate of stdout_fd. When
    // `target` (links followed) is a character or block device, a FIFO or a
    // socket, opens it for writing and writes straight into it: no temporary
    // file, no rename (a FIFO waits for its reader as the shell's ">" does;
    // a local socket is connected to).
    // Otherwise creates a temporary file beside the file `target` names
    // (same folder, hidden name, shortened to fit when the name is near the
    // file system's limit; for a symbolic link, beside the file the
    // link points to), with the mode of that file when it exists, else the
    // mode a new file would get; `target` itself is not touched. Until the
    // object is destroyed or committed, SIGINT, SIGTERM and SIGHUP remove the
    // temporary file before they end the process.
    // With `journal`, the temporary file is journal_path(target) instead:
    // its other writers are refused (it is locked), it is emptied, each
    // write() reaches it at once in one write(2) (a failed one is cut off
    // again), and it stays when the object is destroyed uncommitted or a
    // signal ends the process: it holds what was written so far.
    //   throws: std::runtime_error naming the target and the reason when the
    //           target cannot be opened, the temporary file cannot be created
    //           (saying that the folder is not writable when that is why),
    //           the journal is locked by another process or target is a
    //           folder.
    // With output_target::regular_file, `target` must be a regular file or
    // name none; it is never followed as a link, and a journal is beside it.
    //   throws: std::runtime_error naming target, saying what it is and that
    //           it was left as it is, when it is anything else.
    output_file(const std::string& target, int stdout_fd, bool journal = false,
                output_target kind = output_target::any);
    // ensures: if commit() has not succeeded, the temporary file is removed
    //          (target keeps whatever it held before); a journal stays.
    ~output_file();
    output_file(const output_file&) = delete;
    output_file& operator=(const output_file&) = delete;

    // ensures: appends text.
    // throws: std::runtime_error with the reason on a write error.
    void write(const std::string& text);

    // Finishes the output: flushes it, and for a regular file target writes
    // it to disk and renames the temporary file to the target (replacing it,
    // or the file a symbolic link target points to).
    //   throws: std::runtime_error with the reason when any step fails; the
    //           temporary file is then removed by the destructor.
    void commit();

    // ensures: returns what the output is called in messages.
    std::string name() const;

private:
    std::string target_;
    // Where the text goes: standard output, a device, FIFO or socket
    // (stream_file); a file replaced in one step; or the journal.
    std::variant<std::unique_ptr<stream_file>, std::unique_ptr<atomic_file>, std::unique_ptr<journal_file>> file_;
};

}  // namespace velmar

#endif
