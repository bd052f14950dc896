/*
 * Turns what stat(2) reports into a file_stamp; the path overload goes through the status one, so
 * both fill the fields alike.
 */
#include "file_stamp.h"

#include <sys/stat.h>

namespace velmar {

file_stamp stamp_of(const struct stat& status)
{
    return file_stamp{static_cast<std::uintmax_t>(status.st_size),
                      static_cast<std::int64_t>(status.st_mtim.tv_sec), status.st_mtim.tv_nsec};
}

std::optional<file_stamp> stamp_of(const std::string& path)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        return std::nullopt;
    return stamp_of(status);
}

}  // namespace velmar
