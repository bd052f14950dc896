#include "journal_file.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "atomic_file.h"

namespace fs = std::filesystem;

namespace velmar {

namespace {

// ensures: returns a descriptor of the journal at `path`, opened, locked
//          and emptied.
int open_locked(const std::string& path, const std::string& shown)
{
    // A run that held the lock may have renamed the journal into place
    // meanwhile: the lock counts only on the file the name still holds.
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Never through a link planted in the journal's place, and never
        // anything but a regular file: the journal becomes the output.
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK,
                              0600);
        if (fd < 0) {
            const int error = errno;
            if (error == ELOOP)
                throw std::runtime_error("cannot write " + shown + ": " + path +
                                         " is a symbolic link, not a journal; remove it and run again");
            const fs::path folder = fs::path(path).has_parent_path() ? fs::path(path).parent_path()
                                                                     : fs::path(".");
            throw creation_failure(shown, folder.string(), path, error);
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            ::close(fd);
            if (error == EWOULDBLOCK)
                throw std::runtime_error("cannot write " + shown + ": another run is writing it (" + path +
                                         " is locked)");
            throw file_failure("cannot lock", path, error);
        }
        struct stat opened {}, named {};
        const bool known = ::fstat(fd, &opened) == 0;
        if (known && !S_ISREG(opened.st_mode)) {
            ::close(fd);
            throw std::runtime_error("cannot write " + shown + ": " + path +
                                     " is not a regular file, not a journal; remove it and run again");
        }
        if (known && ::lstat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
            opened.st_ino == named.st_ino) {
            if (::ftruncate(fd, 0) != 0) {
                const int error = errno;
                ::close(fd);
                throw file_failure("cannot write", path, error);
            }
            return fd;
        }
        ::close(fd);
    }
    throw file_failure("cannot lock", path, EAGAIN);
}

}  // namespace

journal_file::journal_file(const std::string& path, const std::string& output, const std::string& shown)
    : path_(path), output_(output), shown_(shown)
{
    const int fd = open_locked(path_, shown_);
    // It becomes the output: the output's permissions (and owner) it keeps.
    keep_mode_of(fd, output_);
    file_ = ::fdopen(fd, "w");
    if (!file_) {
        const int error = errno;
        ::close(fd);
        throw file_failure("cannot write", shown_, error);
    }
    std::setvbuf(file_, nullptr, _IONBF, 0);
}

journal_file::~journal_file()
{
    if (file_)
        std::fclose(file_);
}

void journal_file::write(const std::string& text)
{
    if (std::fwrite(text.data(), 1, text.size(), file_) != text.size()) {
        const int error = errno;
        if (::ftruncate(::fileno(file_), written_) != 0) {
            // Then a reader drops the record cut short.
        }
        throw file_failure("cannot write to", shown_, error);
    }
    written_ += static_cast<long long>(text.size());
}

void journal_file::commit()
{
    // Renamed while still open: the journal stays locked until it is the output.
    flush_to_disk_and_rename(file_, path_, output_, shown_);
    const int closed = std::fclose(file_);
    file_ = nullptr;
    if (closed != 0)
        throw file_failure("cannot write to", shown_, errno);
}

}  // namespace velmar
