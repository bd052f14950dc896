#ifndef VELMAR_TESTS_APP_GUI_SUPPORT_H
#define VELMAR_TESTS_APP_GUI_SUPPORT_H

// Small helpers for tests that drive real windows on the X display.

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

#include <gtest/gtest.h>

#include "tests/support/wait_for.h"

namespace gui_test {

using ::wait_for;

// Runs a shell command. ensures: returns its standard output.
std::string run(const std::string& command);

// ensures: returns the X id of the visible window titled exactly `title`,
//          waiting up to `seconds` for it; "" when there is none.
std::string find_window(const std::string& title, int seconds = 30);

// Shows `window` and returns its X id, found by its title; a failed test
// when it does not appear.
template <typename window_type>
std::string show_window(window_type& window, const std::string& title)
{
    window.show();
    const std::string id = find_window(title);
    EXPECT_FALSE(id.empty()) << "no visible window titled " << title;
    return id;
}

// Moves the pointer to (x, y) in the client area of window `id` and clicks
// the left button there, with real X input events.
void click(const std::string& id, long x, long y);

// Sends the close request that a window manager sends for the title-bar
// close button (WM_DELETE_WINDOW). dlib looks that atom up only if it already
// exists when a program starts, as it does under a window manager; so build
// this object first: it creates the atom and keeps its connection open, so
// that a bare X server does not reset and forget it.
class close_requester {
public:
    close_requester();
    ~close_requester();
    close_requester(const close_requester&) = delete;
    close_requester& operator=(const close_requester&) = delete;
    void request_close(const std::string& id) const;

private:
    void* display_;  // the Xlib Display*
};

// Redirects a file descriptor (1 or 2) into a temporary file while it lives.
class fd_capture {
public:
    explicit fd_capture(int fd);
    ~fd_capture();
    // ensures: stops the redirection (if still on) and returns all captured text.
    std::string text();

private:
    int fd_;
    int saved_ = -1;
    std::string path_;
};

// A child process: `program` with `args`, run in `workdir`, its standard
// output and error sent to files. DISPLAY is removed from its environment
// when with_display is false.
class child_process {
public:
    child_process(const std::string& program, const std::vector<std::string>& args,
                  const std::string& workdir, bool with_display = true);
    ~child_process();
    // ensures: waits up to `seconds` for the child to end; returns its exit
    //          status, or -1 if it did not exit normally in time.
    int wait(double seconds = 60);
    std::string out() const;
    std::string err() const;

private:
    pid_t pid_ = -1;
    std::string out_path_, err_path_;
};

}  // namespace gui_test

#endif
