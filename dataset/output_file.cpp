#include "output_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace velmar {

namespace {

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
            throw file_failure("cannot write", target, error.value());
        path = next.is_absolute() ? next : path.parent_path() / next;
    }
    throw file_failure("cannot write", target, ELOOP);
}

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

}  // namespace

// Standard output, or a device, FIFO or socket, written straight into.
class stream_file {
public:
    // ensures: writes into `fd`, closed with the object; messages call it
    //          `shown`, and a failure to take it on says "VERB SHOWN: ...".
    stream_file(int fd, std::string shown, bool close_on_commit, const char* verb)
        : shown_(std::move(shown)), close_on_commit_(close_on_commit)
    {
        file_ = ::fdopen(fd, "w");
        if (!file_) {
            const int error = errno;
            ::close(fd);
            throw file_failure(verb, shown_, error);
        }
    }
    ~stream_file()
    {
        if (file_)
            std::fclose(file_);
    }
    stream_file(const stream_file&) = delete;
    stream_file& operator=(const stream_file&) = delete;

    void write(const std::string& text)
    {
        if (std::fwrite(text.data(), 1, text.size(), file_) != text.size())
            throw file_failure("cannot write to", shown_, errno);
    }

    // Flushes it, and closes a file opened by name (standard output stays
    // open until the object goes).
    void commit()
    {
        if (std::fflush(file_) != 0)
            throw file_failure("cannot write to", shown_, errno);
        if (close_on_commit_) {
            const int closed = std::fclose(file_);
            file_ = nullptr;
            if (closed != 0)
                throw file_failure("cannot write to", shown_, errno);
        }
    }

private:
    std::string shown_;
    bool close_on_commit_;
    std::FILE* file_ = nullptr;
};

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
        if (fd < 0)
            throw file_failure("cannot write to", name(), errno);
        file_ = std::make_unique<stream_file>(fd, name(), false, "cannot write to");
        return;
    }

    struct stat existing_target {};
    if (::stat(target.c_str(), &existing_target) == 0) {
        if (S_ISDIR(existing_target.st_mode))
            throw file_failure("cannot write", target, EISDIR);
        if (!S_ISREG(existing_target.st_mode)) {
            // A device, FIFO or socket is written into where it is; /dev/null
            // stays a device and /dev/stdout reaches the process's output.
            // A FIFO waits for its reader as the shell's ">" does.
            const int fd = S_ISSOCK(existing_target.st_mode)
                               ? connect_to_socket(target)
                               : ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
            if (fd < 0)
                throw file_failure("cannot write", target, errno);
            file_ = std::make_unique<stream_file>(fd, target, true, "cannot write");
            return;
        }
    }
    // Written through a symbolic link: the file it points to is replaced.
    const std::string replaced = kind == output_target::regular_file ? target : final_target(target);
    if (!journal) {
        file_ = std::make_unique<atomic_file>(replaced, target);
        return;
    }
    // A journal is held to the paths an output replaced in one step may
    // have (atomic_file checks its own temporary name).
    const fs::path path(replaced);
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    const std::string temporary = (folder / temporary_name(folder.string(), path.filename().string())).string();
    if (temporary.size() >= longest_written_path)
        throw file_failure("cannot write", target, ENAMETOOLONG);
    file_ = std::make_unique<journal_file>(replaced + ".journal", replaced, target);
}

output_file::~output_file() = default;

void output_file::write(const std::string& text)
{
    std::visit([&](auto& file) { file->write(text); }, file_);
}

void output_file::commit()
{
    std::visit([](auto& file) { file->commit(); }, file_);
}

std::string output_file::name() const
{
    return target_.empty() ? std::string("standard output") : target_;
}

}  // namespace velmar
