#include "output_file.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <iterator>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace velmar {

namespace {

std::runtime_error failure(const std::string& what, const std::string& name, int error)
{
    return std::runtime_error(what + " " + name + ": " + std::strerror(error));
}

// The file a symbolic link chain ends at (the path itself when it is no
// link); a link's relative destination counts from the link's folder.
std::string final_target(const std::string& target)
{
    fs::path path(target);
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code error;
        if (!fs::is_symlink(fs::symlink_status(path, error)))
            return path.string();
        const fs::path next = fs::read_symlink(path, error);
        if (error)
            throw failure("cannot write", target, error.value());
        path = next.is_absolute() ? next : path.parent_path() / next;
    }
    throw failure("cannot write", target, ELOOP);
}

// The temporary file that a signal must not leave behind. A signal handler
// can only reach it through static storage: one path, set while a temporary
// file exists.
char pending_temp[4096];
volatile std::sig_atomic_t temp_pending = 0;

extern "C" void remove_temp_and_die(int signal)
{
    if (temp_pending)
        ::unlink(pending_temp);
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

constexpr int cleanup_signals[] = {SIGINT, SIGTERM, SIGHUP};

// ensures: returns a descriptor of a stream connection to the local socket
//          at `path`, or -1 with errno set.
int connect_to_socket(const std::string& path)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// ensures: returns the hidden name ".NAME.XXXXXX" (for mkostemp) of a
//          temporary file in `folder` that replaces the file `name`; NAME is
//          cut (at a UTF-8 character boundary) where the whole would not
//          fit the folder's longest file name.
std::string temporary_name(const std::string& folder, const std::string& name)
{
    const long longest = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    const std::size_t limit = longest > 16 ? static_cast<std::size_t>(longest) : 255;
    const std::size_t room = limit - std::strlen("..XXXXXX");
    std::size_t cut = std::min(name.size(), room);
    while (cut > 0 && cut < name.size() && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
        --cut;
    return "." + name.substr(0, cut) + ".XXXXXX";
}

}  // namespace

std::string not_a_regular_file(const std::string& path)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return errno == ENOENT ? std::string() : std::strerror(errno);
    if (S_ISREG(info.st_mode))
        return {};
    if (S_ISLNK(info.st_mode))
        return "a symbolic link";
    if (S_ISDIR(info.st_mode))
        return "a folder";
    if (S_ISFIFO(info.st_mode))
        return "a FIFO";
    if (S_ISSOCK(info.st_mode))
        return "a socket";
    return "a device";
}

std::string same_file_among(const std::string& target, const std::vector<std::string>& paths)
{
    struct stat out {};
    if (target.empty() || ::stat(target.c_str(), &out) != 0)
        return {};
    for (const auto& path : paths) {
        struct stat in {};
        if (::stat(path.c_str(), &in) == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino)
            return path;
    }
    return {};
}

mode_t new_file_mode()
{
    // Read, not set: setting the umask to read it would give files that other
    // threads create meanwhile the wrong mode.
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Umask:", 0) == 0)
            return static_cast<mode_t>(0666 & ~std::stoul(line.substr(6), nullptr, 8));
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

std::string written_path(const std::string& target)
{
    try {
        return final_target(target);
    } catch (const std::exception&) {
        return target;
    }
}

std::string journal_path(const std::string& target)
{
    try {
        return final_target(target) + ".journal";
    } catch (const std::exception&) {
        return target + ".journal";
    }
}

output_file::output_file(const std::string& target, int stdout_fd, bool journal, output_target kind)
    : target_(target)
{
    if (kind == output_target::regular_file) {
        if (const std::string what = not_a_regular_file(target); !what.empty())
            throw std::runtime_error("cannot write " + target + ": " + what + "; left as it is");
    }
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

    struct stat existing_target {};
    if (::stat(target.c_str(), &existing_target) == 0) {
        if (S_ISDIR(existing_target.st_mode))
            throw failure("cannot write", target, EISDIR);
        if (!S_ISREG(existing_target.st_mode)) {
            // A device, FIFO or socket is written into where it is; /dev/null
            // stays a device and /dev/stdout reaches the process's output.
            open_in_place(target, S_ISSOCK(existing_target.st_mode));
            return;
        }
    }
    // Written through a symbolic link: the file it points to is replaced.
    final_ = kind == output_target::regular_file ? target : final_target(target);
    const fs::path path(final_);
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    std::string temp = (folder / temporary_name(folder.string(), path.filename().string())).string();
    if (temp.size() >= sizeof pending_temp)
        throw failure("cannot write", target, ENAMETOOLONG);
    if (journal) {
        // Only a file replaced in one step has a journal.
        journal_ = true;
        temp_ = final_ + ".journal";
        int fd = -1;
        try {
            fd = open_journal();
        } catch (...) {
            temp_.clear();
            throw;
        }
        keep_mode(fd);
        file_ = ::fdopen(fd, "w");
        if (!file_) {
            const int error = errno;
            ::close(fd);
            throw failure("cannot write", target, error);
        }
        std::setvbuf(file_, nullptr, _IONBF, 0);
        return;
    }

    // Signals are held off until the handlers know the temporary file.
    sigset_t block, previous;
    sigemptyset(&block);
    for (const int signal : cleanup_signals)
        sigaddset(&block, signal);
    ::pthread_sigmask(SIG_BLOCK, &block, &previous);
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    const int error = errno;
    if (fd >= 0) {
        std::memcpy(pending_temp, temp.c_str(), temp.size() + 1);
        temp_pending = 1;
        struct sigaction action {};
        action.sa_handler = remove_temp_and_die;
        sigemptyset(&action.sa_mask);
        for (std::size_t i = 0; i < std::size(cleanup_signals); ++i)
            ::sigaction(cleanup_signals[i], &action, &previous_actions_[i]);
        handlers_set_ = true;
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (fd < 0 && (error == EACCES || error == EPERM || error == EROFS))
        throw failure("cannot write", target + ": the folder " + folder.string() + " is not writable",
                      error);
    if (fd < 0)
        throw failure("cannot write", target, error);
    temp_ = temp;

    keep_mode(fd);
    file_ = ::fdopen(fd, "w");
    if (!file_) {
        const int error = errno;
        ::close(fd);
        release_temp();
        throw failure("cannot write", target, error);
    }
}

void output_file::keep_mode(int fd) const
{
    // An existing file keeps its permissions (and, where allowed, owner).
    struct stat existing {};
    if (::stat(final_.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
        ::fchmod(fd, existing.st_mode & 07777);
        if (::fchown(fd, existing.st_uid, existing.st_gid) != 0) {
            // Only the owner's own group or root may hand a file on; the
            // mode is kept either way.
        }
    } else {
        ::fchmod(fd, new_file_mode());
    }
}

int output_file::open_journal()
{
    // A run that held the lock may have renamed the journal into place
    // meanwhile: the lock counts only on the file the name still holds.
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Never through a link planted in the journal's place, and never
        // anything but a regular file: the journal becomes the output.
        const int fd = ::open(temp_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK,
                              0600);
        if (fd < 0) {
            const int error = errno;
            if (error == ELOOP)
                throw std::runtime_error("cannot write " + target_ + ": " + temp_ +
                                         " is a symbolic link, not a journal; remove it and run again");
            const fs::path folder = fs::path(temp_).has_parent_path() ? fs::path(temp_).parent_path()
                                                                      : fs::path(".");
            if (error == EACCES || error == EPERM || error == EROFS)
                throw failure("cannot write",
                              target_ + ": the folder " + folder.string() + " is not writable", error);
            throw failure("cannot write", temp_, error);
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            ::close(fd);
            if (error == EWOULDBLOCK)
                throw std::runtime_error("cannot write " + target_ + ": another run is writing it (" +
                                         temp_ + " is locked)");
            throw failure("cannot lock", temp_, error);
        }
        struct stat opened {}, named {};
        if (::fstat(fd, &opened) == 0 && !S_ISREG(opened.st_mode)) {
            ::close(fd);
            throw std::runtime_error("cannot write " + target_ + ": " + temp_ +
                                     " is not a regular file, not a journal; remove it and run again");
        }
        if (::fstat(fd, &opened) == 0 && ::lstat(temp_.c_str(), &named) == 0 &&
            opened.st_dev == named.st_dev && opened.st_ino == named.st_ino) {
            if (::ftruncate(fd, 0) != 0) {
                const int error = errno;
                ::close(fd);
                throw failure("cannot write", temp_, error);
            }
            return fd;
        }
        ::close(fd);
    }
    throw failure("cannot lock", temp_, EAGAIN);
}

void output_file::open_in_place(const std::string& target, bool socket)
{
    const int fd = socket ? connect_to_socket(target)
                          : ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    file_ = fd >= 0 ? ::fdopen(fd, "w") : nullptr;
    if (!file_) {
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        throw failure("cannot write", target, error);
    }
}

output_file::~output_file()
{
    if (file_)
        std::fclose(file_);
    release_temp();
}

void output_file::release_temp()
{
    if (!committed_ && !temp_.empty() && !journal_)
        ::unlink(temp_.c_str());
    if (handlers_set_) {
        temp_pending = 0;
        for (std::size_t i = 0; i < std::size(cleanup_signals); ++i)
            ::sigaction(cleanup_signals[i], &previous_actions_[i], nullptr);
        handlers_set_ = false;
    }
    temp_.clear();
}

void output_file::write(const std::string& text)
{
    if (std::fwrite(text.data(), 1, text.size(), file_) != text.size()) {
        const int error = errno;
        // The journal ends where the last whole write ended.
        if (journal_ && ::ftruncate(::fileno(file_), written_) != 0) {
            // Then a reader drops the record cut short.
        }
        throw failure("cannot write to", name(), error);
    }
    written_ += static_cast<long long>(text.size());
}

void output_file::commit()
{
    if (std::fflush(file_) != 0)
        throw failure("cannot write to", name(), errno);
    if (temp_.empty()) {
        if (!target_.empty()) {
            const int closed = std::fclose(file_);
            file_ = nullptr;
            if (closed != 0)
                throw failure("cannot write to", name(), errno);
        }
        return;
    }
    if (::fsync(::fileno(file_)) != 0)
        throw failure("cannot write to", name(), errno);
    // Renamed while still open: a journal stays locked until it is the target.
    if (::rename(temp_.c_str(), final_.c_str()) != 0)
        throw failure("cannot replace", target_, errno);
    committed_ = true;
    const int closed = std::fclose(file_);
    file_ = nullptr;
    release_temp();
    if (closed != 0)
        throw failure("cannot write to", name(), errno);
}

std::string output_file::name() const
{
    return target_.empty() ? std::string("standard output") : target_;
}

}  // namespace velmar
