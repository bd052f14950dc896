#ifndef VELMAR_APP_FIND_PROGRESS_H
#define VELMAR_APP_FIND_PROGRESS_H

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <string>

// What a run tells the user on standard error while it works.
namespace velmar::find {

enum class progress_style {
    quiet,     // only skipped inputs are reported
    lines,     // one line per image, for logs and pipes
    terminal,  // one status line, redrawn in place
};

// ensures: returns `text` with every control byte written as a C escape, so
//          that a file name cannot move the cursor, change colours or split a
//          line: \a \b \t \n \v \f \r by name, other C0 bytes and DEL as
//          three octal digits (ESC is \033), and a C1 control in UTF-8
//          (U+0080 to U+009F) as its two bytes in octal (\302\233). Every
//          other byte, a backslash included, stays as it is: text without
//          control bytes is returned unchanged.
std::string escape_control_bytes(const std::string& text);

// ensures: returns seconds as "M:SS", or "H:MM:SS" from one hour on
//          (negative values count as 0).
std::string format_duration(double seconds);

// ensures: returns the terminal status line
//          "DONE/TOTAL  FACES faces  ELAPSED elapsed  REMAINING left  CURRENT",
//          durations by format_duration, REMAINING "-:--" when done is 0 (no
//          estimate yet), else elapsed / done * (total - done). When the line
//          is longer than `columns` bytes, the start of CURRENT is replaced by
//          "..." so that it fits (cut at a UTF-8 character boundary); when even
//          that does not fit, CURRENT is left out and the rest cut to columns.
std::string status_line(std::size_t done, std::size_t total, std::size_t faces,
                        double elapsed, const std::string& current, std::size_t columns);

// Reports the progress of a run of `total` images to a stream. Paths and
// reasons are written through escape_control_bytes.
class progress {
public:
    // requires: out stays open while the object lives.
    progress(progress_style style, std::size_t total, std::FILE* out);

    // The image at `path` is next. terminal: redraws the status line.
    void starting(const std::string& path);

    // The image at `path` was processed with `faces` faces.
    // lines: writes "velmar-find: DONE/TOTAL PATH: FACES faces" ("face" for 1).
    void processed(const std::string& path, std::size_t faces);

    // `path` was skipped; written in every style, as
    // "velmar-find: skipped PATH: REASON" on a line of its own.
    void skipped(const std::string& path, const std::string& reason);

    // `path`, met while the images were listed (a folder that cannot be
    // read), was skipped: written as skipped() writes it and counted among
    // the skipped, but not among the images.
    void skipped_while_listing(const std::string& path, const std::string& reason);

    // `path`, already reported as processed, was skipped after all (its
    // sidecar could not be written at the end of the run): written as
    // skipped() writes it and counted among the skipped, not again among
    // the images.
    void skipped_after_processed(const std::string& path, const std::string& reason);
    // ensures: returns how many skips were reported, of every kind.
    std::size_t skipped_count() const { return skipped_; }

    // The run is over. terminal and lines: writes the summary
    // "velmar-find: N images, F faces, S skipped, TIME" on its own line
    // (S counts both kinds of skips).
    void finished();

private:
    void clear_status();
    void draw_status(const std::string& current);

    progress_style style_;
    std::size_t total_;
    std::FILE* out_;
    std::size_t done_ = 0;
    std::size_t faces_ = 0;
    std::size_t skipped_ = 0;
    bool status_shown_ = false;
    std::chrono::steady_clock::time_point start_;
};

}  // namespace velmar::find

#endif
