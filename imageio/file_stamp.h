#ifndef VELMAR_IMAGEIO_FILE_STAMP_H
#define VELMAR_IMAGEIO_FILE_STAMP_H

#include <cstdint>
#include <optional>
#include <string>

struct stat;

// A file's size and modification time: what an output records of each image
// it holds, so that a later run can tell whether the file changed since.
namespace velmar {

struct file_stamp {
    std::uintmax_t size = 0;     // in bytes
    std::int64_t seconds = 0;    // st_mtim.tv_sec
    long nanoseconds = 0;        // st_mtim.tv_nsec, 0 to 999999999
};

// ensures: returns the stamp that `status` (from stat(2) or fstat(2)) gives.
file_stamp stamp_of(const struct stat& status);

// ensures: returns the stamp of the file at `path` (links followed) from
//          stat(2), or nothing when it cannot be read. The file is not opened.
std::optional<file_stamp> stamp_of(const std::string& path);

}  // namespace velmar

#endif
