/*
 * Text passes through a stdio stream into a hidden temporary file, or into a duplicate of the
 * given descriptor when no target is named; an empty temp_ marks that second case. Any number of
 * writes may come before one commit. For a file target, commit closes the stream, so nothing can
 * be written after it.
 */
#include "output_file.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace velmar::find {

namespace {

std::runtime_error failure(const std::string& what, const std::string& name, int error)
{
    return std::runtime_error(what + " " + name + ": " + std::strerror(error));
}

// The mode that open(..., 0666) would give a new file under the current umask.
mode_t new_file_mode()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

}  // namespace

output_file::output_file(const std::string& target, int stdout_fd) : target_(target)
{
    if (target.empty()) {
        const int fd = stdout_fd >= 0 ? ::fcntl(stdout_fd, F_DUPFD_CLOEXEC, 3) : -1;
        file_ = fd >= 0 ? ::fdopen(fd, "w") : nullptr;
        if (!file_) {
            const int error = errno;
            if (fd >= 0)
                ::close(fd);
            throw failure("cannot write to", name(), error);
        }
        return;
    }

    std::error_code ignored;
    if (fs::is_directory(target, ignored))
        throw failure("cannot write", target, EISDIR);
    const fs::path path(target);
    // The rename in commit needs both names on one file system, so data/out.xml gets its temporary
    // file in data.
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    std::string temp = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
    // mkostemp creates the file with mode 0600, hence the fchmod below; a umask of 022 gives 0644.
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        throw failure("cannot write", target, errno);
    ::fchmod(fd, new_file_mode());
    file_ = ::fdopen(fd, "w");
    if (!file_) {
        const int error = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        throw failure("cannot write", target, error);
    }
    // Set last: the destructor does not run when the constructor throws, so the failure paths
    // above clean up themselves.
    temp_ = temp;
}

output_file::~output_file()
{
    if (file_)
        std::fclose(file_);
    if (!committed_ && !temp_.empty())
        ::unlink(temp_.c_str());
}

void output_file::write(const std::string& text)
{
    if (std::fwrite(text.data(), 1, text.size(), file_) != text.size())
        throw failure("cannot write to", name(), errno);
}

void output_file::commit()
{
    if (std::fflush(file_) != 0)
        throw failure("cannot write to", name(), errno);
    if (temp_.empty())
        return;
    // The data must reach the disk before the rename, or a crash could leave the target name on
    // incomplete contents.
    if (::fsync(::fileno(file_)) != 0)
        throw failure("cannot write to", name(), errno);
    const int closed = std::fclose(file_);
    // The stream is gone even when fclose fails; the null pointer keeps the destructor from
    // closing it twice.
    file_ = nullptr;
    if (closed != 0)
        throw failure("cannot write to", name(), errno);
    if (::rename(temp_.c_str(), target_.c_str()) != 0)
        throw failure("cannot replace", target_, errno);
    committed_ = true;
}

std::string output_file::name() const
{
    return target_.empty() ? std::string("standard output") : target_;
}

}  // namespace velmar::find
