/*
 * Probes a folder by really creating a file, which also catches a read-only mount that permission
 * bits would not show.
 */
#include "folder_file.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <stdlib.h>
#include <unistd.h>

namespace velmar::find {

std::string unwritable_reason(const std::string& folder)
{
    // mkstemp replaces the X's in place, so it needs a writable, NUL-terminated buffer, which
    // afterwards holds the name to unlink.
    std::vector<char> name(folder.begin(), folder.end());
    const std::string pattern = "/.velmar-XXXXXX";
    name.insert(name.end(), pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    if (fd < 0)
        return "cannot create a file in " + folder + ": " + std::strerror(errno);
    ::close(fd);
    ::unlink(name.data());
    return {};
}

}  // namespace velmar::find
