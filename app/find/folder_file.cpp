/*
 * Creates a uniquely named file in a folder and owns it until it is renamed into place; the
 * destructor deletes it otherwise, which is also how a folder is probed for writing.
 */
#include "folder_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dataset/output_file.h"

namespace velmar::find {

temporary_file::temporary_file(const std::string& folder, const std::string& prefix)
{
    // mkstemp overwrites the X's in place, so it needs a writable, NUL-terminated copy.
    std::vector<char> name(folder.begin(), folder.end());
    const std::string pattern = "/" + prefix + "XXXXXX";
    name.insert(name.end(), pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    if (fd < 0)
        throw std::runtime_error("cannot create a file in " + folder + ": " + std::strerror(errno));
    // mkstemp makes the file private; it gets a new file's mode instead.
    ::fchmod(fd, velmar::new_file_mode());
    ::close(fd);
    path_ = name.data();
}

temporary_file::~temporary_file()
{
    if (!path_.empty())
        ::unlink(path_.c_str());
}

void temporary_file::rename_to(const std::string& target)
{
    if (std::rename(path_.c_str(), target.c_str()) != 0)
        throw std::runtime_error("cannot write " + target + ": " + std::strerror(errno));
    // An empty path tells the destructor that nothing is left to remove; after a failed rename it
    // stays set.
    path_.clear();
}

std::string unwritable_reason(const std::string& folder)
{
    try {
        temporary_file probe(folder);
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

}  // namespace velmar::find
