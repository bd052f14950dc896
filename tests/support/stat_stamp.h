#ifndef VELMAR_TESTS_STAT_STAMP_H
#define VELMAR_TESTS_STAT_STAMP_H

#include <cstdio>
#include <string>

#include <sys/stat.h>

#include "imageio/file_stamp.h"

// ensures: returns the size and modification time of the file at `path`,
//          read here with stat(2) (all zero when it cannot be read).
inline velmar::file_stamp stat_stamp(const std::string& path)
{
    struct stat status {};
    ::stat(path.c_str(), &status);
    return {static_cast<std::uintmax_t>(status.st_size), status.st_mtim.tv_sec,
            status.st_mtim.tv_nsec};
}

// ensures: returns the size and the modification time ("S.NNNNNNNNN") of
//          the file at `path` and `search` as the three last CSV fields of
//          its rows, each after a comma.
inline std::string csv_stamp_fields(const std::string& path, const std::string& search)
{
    const velmar::file_stamp stamp = stat_stamp(path);
    char text[80];
    std::snprintf(text, sizeof text, ",%ju,%lld.%09ld,", stamp.size,
                  static_cast<long long>(stamp.seconds), stamp.nanoseconds);
    return text + search;
}

#endif
