#include "atomic_file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace velmar {

namespace {

// The temporary files that a signal must not leave behind. A signal handler
// can reach them only through static storage: a fixed set of places, each
// holding one file's path while it is armed. A file created while every
// place is taken (more than `places` at once) is still removed by its
// destructor, not by a signal.
constexpr int places = 64;
struct cleanup_place {
    std::atomic<int> state{0};  // free, taken (being filled), armed
    char path[longest_written_path];
};
enum : int { place_free = 0, place_taken = 1, place_armed = 2 };
cleanup_place cleanup_places[places];

constexpr int cleanup_signals[] = {SIGINT, SIGTERM, SIGHUP};
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler reads the places");

// The handlers are set while a place is armed; the actions they replaced
// come back after the last one.
std::mutex handlers_mutex;
int armed_places = 0;
struct sigaction replaced_actions[std::size(cleanup_signals)];

extern "C" void remove_temporaries_and_die(int signal)
{
    for (cleanup_place& place : cleanup_places)
        if (place.state.load() == place_armed)
            ::unlink(place.path);
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

// ensures: returns the place now holding `path` armed, or -1 when none is
//          free or the path is too long for one.
int arm(const std::string& path)
{
    if (path.size() >= sizeof cleanup_places[0].path)
        return -1;
    for (int k = 0; k < places; ++k) {
        int expected = place_free;
        if (!cleanup_places[k].state.compare_exchange_strong(expected, place_taken))
            continue;
        std::memcpy(cleanup_places[k].path, path.c_str(), path.size() + 1);
        const std::lock_guard<std::mutex> lock(handlers_mutex);
        if (armed_places++ == 0) {
            struct sigaction action {};
            action.sa_handler = remove_temporaries_and_die;
            sigemptyset(&action.sa_mask);
            for (std::size_t i = 0; i < std::size(cleanup_signals); ++i)
                ::sigaction(cleanup_signals[i], &action, &replaced_actions[i]);
        }
        cleanup_places[k].state = place_armed;
        return k;
    }
    return -1;
}

void disarm(int k)
{
    if (k < 0)
        return;
    cleanup_places[k].state = place_free;
    const std::lock_guard<std::mutex> lock(handlers_mutex);
    if (--armed_places == 0)
        for (std::size_t i = 0; i < std::size(cleanup_signals); ++i)
            ::sigaction(cleanup_signals[i], &replaced_actions[i], nullptr);
}

}  // namespace

std::runtime_error file_failure(const std::string& what, const std::string& name, int error)
{
    return std::runtime_error(what + " " + name + ": " + std::strerror(error));
}

std::runtime_error creation_failure(const std::string& shown, const std::string& folder,
                                    const std::string& created, int error)
{
    if (error == EACCES || error == EPERM || error == EROFS)
        return file_failure("cannot write", shown + ": the folder " + folder + " is not writable", error);
    return file_failure("cannot write", created, error);
}

void keep_mode_of(int fd, const std::string& path)
{
    struct stat existing {};
    if (::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
        ::fchmod(fd, existing.st_mode & 07777);
        if (::fchown(fd, existing.st_uid, existing.st_gid) != 0) {
            // Only the owner's own group or root may hand a file on; the
            // mode is kept either way.
        }
    } else {
        ::fchmod(fd, new_file_mode());
    }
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

atomic_file::atomic_file(const std::string& path, const std::string& shown)
    : path_(path), shown_(shown.empty() ? path : shown)
{
    const fs::path target(path);
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::string temp = (folder / temporary_name(folder.string(), target.filename().string())).string();
    if (temp.size() >= sizeof cleanup_places[0].path)
        throw file_failure("cannot write", shown_, ENAMETOOLONG);

    // Signals are held off until the handlers know the temporary file.
    sigset_t block, previous;
    sigemptyset(&block);
    for (const int signal : cleanup_signals)
        sigaddset(&block, signal);
    ::pthread_sigmask(SIG_BLOCK, &block, &previous);
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    const int error = errno;
    if (fd >= 0)
        slot_ = arm(temp);
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (fd < 0)
        throw creation_failure(shown_, folder.string(), shown_, error);
    temp_ = temp;

    keep_mode_of(fd, path_);
    file_ = ::fdopen(fd, "w");
    if (!file_) {
        const int error = errno;
        ::close(fd);
        ::unlink(temp_.c_str());
        disarm(slot_);
        throw file_failure("cannot write", shown_, error);
    }
}

atomic_file::~atomic_file()
{
    if (file_)
        std::fclose(file_);
    if (!committed_)
        ::unlink(temp_.c_str());
    disarm(slot_);
}

void atomic_file::write(const std::string& text)
{
    if (std::fwrite(text.data(), 1, text.size(), file_) != text.size())
        throw file_failure("cannot write to", shown_, errno);
}

void flush_to_disk_and_rename(std::FILE* file, const std::string& from, const std::string& to,
                              const std::string& shown)
{
    if (std::fflush(file) != 0)
        throw file_failure("cannot write to", shown, errno);
    if (::fsync(::fileno(file)) != 0)
        throw file_failure("cannot write to", shown, errno);
    if (::rename(from.c_str(), to.c_str()) != 0)
        throw file_failure("cannot replace", shown, errno);
}

void atomic_file::commit()
{
    flush_to_disk_and_rename(file_, temp_, path_, shown_);
    committed_ = true;
    const int closed = std::fclose(file_);
    file_ = nullptr;
    disarm(slot_);
    slot_ = -1;
    if (closed != 0)
        throw file_failure("cannot write to", shown_, errno);
}

}  // namespace velmar
