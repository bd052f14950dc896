#include "folder_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fstream>
#include <string>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmar::find {

namespace {

// ensures: returns the process's umask as /proc/self/status shows it (read,
//          not set: workers create files at once), or 022 when unknown.
mode_t current_umask()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Umask:", 0) == 0)
            return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
    return 022;
}

}  // namespace

temporary_file::temporary_file(const std::string& folder, const std::string& prefix)
{
    std::vector<char> name(folder.begin(), folder.end());
    const std::string pattern = "/" + prefix + "XXXXXX";
    name.insert(name.end(), pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    if (fd < 0)
        throw std::runtime_error("cannot create a file in " + folder + ": " + std::strerror(errno));
    // mkstemp makes the file private; it gets a new file's mode instead.
    ::fchmod(fd, 0666 & ~current_umask());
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
