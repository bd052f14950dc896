#ifndef VELMAR_DATASET_ATOMIC_FILE_H
#define VELMAR_DATASET_ATOMIC_FILE_H

#include <cstddef>
#include <cstdio>
#include <stdexcept>
#include <string>

#include <sys/types.h>

// A file replaced in one step: written into a hidden temporary file beside
// it, then written to disk and renamed over it, so that a reader sees the
// old file or the whole new one, never a part. The outputs, the XMP
// sidecars, the contact sheet and the crops are all written so.
namespace velmar {

// The longest path of a file a run writes in one step (with its hidden
// temporary name) or whose journal it keeps.
constexpr std::size_t longest_written_path = 4096;

// ensures: returns the error "WHAT NAME: REASON", REASON strerror(error).
std::runtime_error file_failure(const std::string& what, const std::string& name, int error);

// ensures: returns the error of a file that could not be created in
//          `folder` for the output called `shown`: "cannot write SHOWN: the
//          folder FOLDER is not writable: REASON" when the folder refused it
//          (EACCES, EPERM, EROFS), else "cannot write CREATED: REASON".
std::runtime_error creation_failure(const std::string& shown, const std::string& folder,
                                    const std::string& created, int error);

// ensures: returns the mode that open(..., 0666) gives a new file under the
//          process's umask: read from /proc/self/status, which other
//          threads creating files at the same time may rely on; where that
//          cannot be read, from umask(2).
mode_t new_file_mode();

// ensures: the file open as `fd` has the mode (and, where allowed, the
//          owner) of the regular file at `path` when there is one, else the
//          mode a new file gets (new_file_mode).
void keep_mode_of(int fd, const std::string& path);

// ensures: what was written to `file` is flushed and on disk, and the file
//          `from` is renamed over `to` (still open, so a lock on it holds).
//   throws: std::runtime_error "cannot write to SHOWN: ..." or "cannot
//           replace SHOWN: ..." when a step fails.
void flush_to_disk_and_rename(std::FILE* file, const std::string& from, const std::string& to,
                              const std::string& shown);

// ensures: returns the hidden name ".NAME.XXXXXX" (for mkostemp) of a
//          temporary file in `folder` that replaces the file `name`; NAME is
//          cut (at a UTF-8 character boundary) where the whole would not
//          fit the folder's longest file name.
std::string temporary_name(const std::string& folder, const std::string& name);

class atomic_file {
public:
    // Creates the temporary file beside `path` (same folder, hidden name,
    // see temporary_name), with the mode of the file at `path` when there
    // is one (and its owner where allowed), else the mode a new file gets;
    // `path` itself is not touched. Until the object is destroyed or
    // committed, SIGINT, SIGTERM and SIGHUP remove the temporary file before
    // they end the process, however many atomic files are open at once.
    //   requires: path names a file, not a symbolic link to follow (the
    //             caller resolves links).
    //   throws: std::runtime_error "cannot write SHOWN: REASON" (`shown`:
    //           what messages call the file, `path` when empty), saying that
    //           the folder is not writable when that is why.
    explicit atomic_file(const std::string& path, const std::string& shown = "");
    // ensures: unless committed, the temporary file is removed and the file
    //          at path() keeps what it held.
    ~atomic_file();
    atomic_file(const atomic_file&) = delete;
    atomic_file& operator=(const atomic_file&) = delete;

    // The temporary file, for writers that open it by name.
    const std::string& temporary_path() const { return temp_; }

    // ensures: appends text through the file's buffer.
    //   throws: std::runtime_error "cannot write to SHOWN: REASON".
    void write(const std::string& text);

    // Flushes what was written (also what others wrote into
    // temporary_path()), writes it to disk and renames the temporary file
    // over the file at `path`.
    //   throws: std::runtime_error with the reason when a step fails; the
    //           temporary file is then removed by the destructor.
    void commit();

private:
    std::string path_;
    std::string shown_;
    std::string temp_;
    std::FILE* file_ = nullptr;
    int slot_ = -1;  // its place among the files a signal removes
    bool committed_ = false;
};

}  // namespace velmar

#endif
