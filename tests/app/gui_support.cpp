/*
 * Lets a test drive windows and programs from outside, through shell commands, Xlib and child
 * processes. Window lookups and clicks are xdotool commands that go through run. Captured output
 * lands in files under /tmp, which can be read until the owning object's destructor removes them.
 */
#include "gui_support.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xlib.h>

#include "tests/support/read_file.h"

namespace gui_test {

// Blocks until the command closes its output; the pclose deleter then reaps the shell, and its
// exit status is dropped.
std::string run(const std::string& command)
{
    std::string out;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe)
        return out;
    std::array<char, 256> buffer;
    while (std::fgets(buffer.data(), buffer.size(), pipe.get()))
        out += buffer.data();
    return out;
}

std::string find_window(const std::string& title, int seconds)
{
    // xdotool matches names as regular expressions, so special characters are escaped: "v 1.0"
    // becomes "v 1\.0".
    std::string pattern;
    for (char c : title) {
        if (std::string(".[]()*+?^$\\|{}").find(c) != std::string::npos)
            pattern += '\\';
        pattern += c;
    }
    const std::string out = run("timeout " + std::to_string(seconds) +
                                " xdotool search --sync --onlyvisible --name '^" + pattern +
                                "$' 2>/dev/null");
    // Keeps the first id when several windows match; empty output stays "".
    return out.substr(0, out.find('\n'));
}

void click(const std::string& id, long x, long y)
{
    run("xdotool mousemove --window " + id + " " + std::to_string(x) + " " +
        std::to_string(y) + " click 1");
}

close_requester::close_requester() : display_(XOpenDisplay(nullptr))
{
    if (display_) {
        // False for only_if_exists makes the server create a missing atom.
        XInternAtom(static_cast<Display*>(display_), "WM_PROTOCOLS", False);
        XInternAtom(static_cast<Display*>(display_), "WM_DELETE_WINDOW", False);
        XSync(static_cast<Display*>(display_), False);
    }
}

close_requester::~close_requester()
{
    if (display_)
        XCloseDisplay(static_cast<Display*>(display_));
}

void close_requester::request_close(const std::string& id) const
{
    Display* display = static_cast<Display*>(display_);
    if (!display)
        return;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = std::stoul(id);
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask, the server delivers the event to the client that created the
    // window.
    XSendEvent(display, event.xclient.window, False, NoEventMask, &event);
    XFlush(display);
}

fd_capture::fd_capture(int fd) : fd_(fd)
{
    char pattern[] = "/tmp/velmar_capture_XXXXXX";
    const int file = mkstemp(pattern);
    path_ = pattern;
    // Empties the stdio buffers first, or text printed earlier would end up in the capture file.
    std::fflush(nullptr);
    saved_ = dup(fd_);
    dup2(file, fd_);
    close(file);
}

fd_capture::~fd_capture()
{
    text();
    std::remove(path_.c_str());
}

std::string fd_capture::text()
{
    if (saved_ >= 0) {
        // Text still buffered must reach the file before the descriptor is switched back.
        std::fflush(nullptr);
        dup2(saved_, fd_);
        close(saved_);
        saved_ = -1;
    }
    return read_file(path_);
}

child_process::child_process(const std::string& program, const std::vector<std::string>& args,
                             const std::string& workdir, bool with_display)
{
    char out_pattern[] = "/tmp/velmar_out_XXXXXX";
    char err_pattern[] = "/tmp/velmar_err_XXXXXX";
    const int out = mkstemp(out_pattern);
    const int err = mkstemp(err_pattern);
    out_path_ = out_pattern;
    err_path_ = err_pattern;
    std::fflush(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        dup2(out, 1);
        dup2(err, 2);
        if (!with_display)
            unsetenv("DISPLAY");
        if (chdir(workdir.c_str()) != 0)
            _exit(126);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        // Reached only when execv fails; _exit skips the exit handlers and stdio buffers copied
        // from the test process.
        _exit(127);
    }
    close(out);
    close(err);
}

child_process::~child_process()
{
    // The check matters because kill with -1 would signal every process this user may signal.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    std::remove(out_path_.c_str());
    std::remove(err_path_.c_str());
}

int child_process::wait(double seconds)
{
    int status = 0;
    // WNOHANG keeps each poll from blocking, so the time limit holds. After a timeout pid_ is
    // kept, and the destructor can still kill the child.
    const bool ended = wait_for([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, seconds);
    if (!ended)
        return -1;
    // The child is reaped and its id may be reused, so the destructor must not signal it.
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string child_process::out() const { return read_file(out_path_); }
std::string child_process::err() const { return read_file(err_path_); }

}  // namespace gui_test
