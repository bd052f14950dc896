/*
 * Turns the events of a run into text on a stream, either as one line per image or as a status
 * line redrawn in place. The counters done_, faces_ and skipped_ grow as images are reported, and
 * both the status line and the closing summary are built from them. Paths and reasons are escaped
 * before they are measured or printed. status_shown_ records whether a status line is on screen,
 * so that a message or the summary erases it first.
 */
#include "progress.h"

#include <algorithm>

#include <sys/ioctl.h>
#include <unistd.h>

namespace velmar::find {

namespace {

// Falls back to 80 when the query fails, as it does for a pipe or file, or when the terminal
// reports a width of 0.
std::size_t terminal_columns(std::FILE* out)
{
    winsize size{};
    if (::ioctl(::fileno(out), TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}

}  // namespace

std::string escape_control_bytes(const std::string& text)
{
    static const char named[] = "abtnvfr";  // the escapes of bytes 7 to 13
    std::string shown;
    shown.reserve(text.size());
    auto octal = [&](unsigned char byte) {
        // Three bits per digit, highest first: DEL, 0x7F, gives 1, 7, 7 and so \177.
        const char digits[] = {'\\', static_cast<char>('0' + (byte >> 6)),
                               static_cast<char>('0' + (byte >> 3 & 7)),
                               static_cast<char>('0' + (byte & 7))};
        shown.append(digits, sizeof digits);
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // The mask accepts second bytes 0x80 to 0x9F only, so C2 A0, the no-break space, passes
        // through unchanged.
        const bool c1 = byte == 0xC2 && i + 1 < text.size() &&
                        (static_cast<unsigned char>(text[i + 1]) & 0xE0) == 0x80;
        if (c1) {
            octal(byte);
            octal(static_cast<unsigned char>(text[++i]));
        } else if (byte >= 7 && byte <= 13) {
            shown += '\\';
            shown += named[byte - 7];
        } else if (byte < 0x20 || byte == 0x7F) {
            octal(byte);
        } else {
            shown += text[i];
        }
    }
    return shown;
}

std::string format_duration(double seconds)
{
    // Fractions of a second are dropped, so 59.9 shows as 0:59.
    const long total = seconds > 0 ? static_cast<long>(seconds) : 0;
    const long hours = total / 3600, minutes = total / 60 % 60, secs = total % 60;
    char text[32];
    if (hours > 0)
        std::snprintf(text, sizeof(text), "%ld:%02ld:%02ld", hours, minutes, secs);
    else
        std::snprintf(text, sizeof(text), "%ld:%02ld", minutes, secs);
    return text;
}

std::string status_line(std::size_t done, std::size_t total, std::size_t faces,
                        double elapsed, const std::string& current, std::size_t columns)
{
    // The subtraction is unsigned, so done must not exceed total.
    const std::string remaining =
        done == 0 ? std::string("-:--")
                  : format_duration(elapsed / static_cast<double>(done) *
                                    static_cast<double>(total - done));
    const std::string head = std::to_string(done) + "/" + std::to_string(total) + "  " +
                             std::to_string(faces) + " faces  " + format_duration(elapsed) +
                             " elapsed  " + remaining + " left  ";
    if (head.size() + current.size() <= columns)
        return head + current;
    const std::string ellipsis = "...";
    // No room for even one byte of the path: the head stands alone, without its two trailing
    // spaces.
    if (head.size() + ellipsis.size() >= columns)
        return head.substr(0, std::min(head.size() - 2, columns));
    // Keeps the end of the path, where the file name is. With 79 columns, a head of 50 and a path
    // of 40 bytes, 26 bytes remain and cut is 14. The checks above keep both subtractions from
    // wrapping.
    std::size_t cut = current.size() - (columns - head.size() - ellipsis.size());
    while (cut < current.size() && (static_cast<unsigned char>(current[cut]) & 0xC0) == 0x80)
        ++cut;  // do not start inside a UTF-8 sequence
    return head + ellipsis + current.substr(cut);
}

progress::progress(progress_style style, std::size_t total, std::FILE* out)
    : style_(style), total_(total), out_(out), start_(std::chrono::steady_clock::now())
{
}

void progress::starting(const std::string& path)
{
    if (style_ == progress_style::terminal)
        draw_status(path);
}

void progress::processed(const std::string& path, std::size_t faces)
{
    ++done_;
    faces_ += faces;
    if (style_ == progress_style::lines)
        std::fprintf(out_, "velmar-find: %zu/%zu %s: %zu %s\n", done_, total_,
                     escape_control_bytes(path).c_str(), faces, faces == 1 ? "face" : "faces");
    else if (style_ == progress_style::terminal)
        draw_status(path);
}

void progress::skipped(const std::string& path, const std::string& reason)
{
    ++done_;
    skipped_while_listing(path, reason);
}

void progress::skipped_after_processed(const std::string& path, const std::string& reason)
{
    // done_ and faces_ stay as processed() left them; only the skip is added.
    skipped_while_listing(path, reason);
}

void progress::skipped_while_listing(const std::string& path, const std::string& reason)
{
    ++skipped_;
    clear_status();
    std::fprintf(out_, "velmar-find: skipped %s: %s\n", escape_control_bytes(path).c_str(),
                 escape_control_bytes(reason).c_str());
    std::fflush(out_);
}

void progress::finished()
{
    if (style_ == progress_style::quiet)
        return;
    clear_status();
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    std::fprintf(out_, "velmar-find: %zu images, %zu faces, %zu skipped, %s\n", total_, faces_,
                 skipped_, format_duration(elapsed).c_str());
    std::fflush(out_);
}

void progress::clear_status()
{
    // Returns to the line's start and erases to its end; without a status line, no escape sequence
    // reaches the stream.
    if (status_shown_)
        std::fputs("\r\x1b[K", out_);
    status_shown_ = false;
}

void progress::draw_status(const std::string& current)
{
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    // Asked again at each redraw, so a resized window is followed.
    const std::size_t columns = terminal_columns(out_);
    // One column stays free so the line does not wrap, since the carriage return could then only
    // reach the start of its last row.
    const std::string line =
        status_line(done_, total_, faces_, elapsed, escape_control_bytes(current),
                    columns > 1 ? columns - 1 : 1);
    std::fprintf(out_, "\r\x1b[K%s", line.c_str());
    std::fflush(out_);
    status_shown_ = true;
}

}  // namespace velmar::find
