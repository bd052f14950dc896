/*
 * Turns the bytes of a detector model file into a face_detector, but only after a separate pass
 * has walked the stored values and checked their ranges. The loader reads the whole file into
 * memory, the check follows the bytes through one shared stream, and dlib then deserializes the
 * same bytes from a fresh stream. Each checking step leaves the stream just behind what it
 * consumed, so the order of the calls mirrors the stored layout. Damage is reported as
 * dlib::serialization_error, and the loader puts the path in front of the reason.
 */
#include "model_file.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <sstream>

#include <dlib/serialize.h>

#include "imageio/image_file.h"

namespace velmar {

namespace {

[[noreturn]] void damaged(const std::string& reason)
{
    throw dlib::serialization_error("damaged model file: " + reason);
}

// Limits far beyond any trained model; they keep the sizes computed from a
// damaged header small enough for exact arithmetic.
constexpr unsigned long max_setting = 1ul << 20;

// Reads one value and moves the stream past it. A stream that ends early or holds a malformed
// number ends in the same "cannot read" error, which names the value instead of passing on dlib's
// text.
template <typename T>
T read_value(std::istream& in, const char* what)
{
    T value{};
    try {
        dlib::deserialize(value, in);
    } catch (const dlib::serialization_error&) {
        damaged(std::string("cannot read ") + what);
    }
    return value;
}

// Both bounds are inclusive: 1048576 passes and 1048577 is refused. Padding is the one setting
// here that may be zero, hence the adjustable lower bound.
void check_setting(unsigned long value, const char* what, unsigned long low = 1)
{
    if (value < low || value > max_setting)
        damaged(std::string(what) + " out of range (" + std::to_string(value) + ")");
}

// Reads the scanner's settings as dlib writes them and returns the number of
// feature dimensions its weight vectors must have.
long check_scanner(std::istream& in)
{
    // The scanner is read twice, first value by value and then by dlib, so its start has to be
    // remembered.
    const std::streampos start = in.tellg();
    if (read_value<int>(in, "the scanner version") != 1)
        damaged("unknown scanner version");
    // The stored feature pyramid of a saved detector is always empty.
    const auto max_size = read_value<unsigned long>(in, "the scanner's features");
    const auto size = read_value<unsigned long>(in, "the scanner's features");
    if (max_size != 0 || size != 0)
        damaged("unexpected stored features");
    const int cell_size = read_value<int>(in, "the cell size");
    // The sign is tested first, so the cast to unsigned never sees a negative number.
    if (cell_size < 1 || static_cast<unsigned long>(cell_size) > max_setting)
        damaged("cell size out of range (" + std::to_string(cell_size) + ")");
    check_setting(read_value<unsigned long>(in, "the padding"), "padding", 0);
    check_setting(read_value<unsigned long>(in, "the window width"), "window width");
    check_setting(read_value<unsigned long>(in, "the window height"), "window height");
    const auto levels = read_value<unsigned long>(in, "the pyramid levels");
    if (levels < 1)
        damaged("no pyramid levels");
    check_setting(read_value<unsigned long>(in, "the smallest level's width"), "smallest level width");
    check_setting(read_value<unsigned long>(in, "the smallest level's height"), "smallest level height");
    const double nuclear_norm = read_value<double>(in, "the regularization strength");
    // Written as a negated comparison because NaN fails every comparison and would slip through
    // `nuclear_norm < 0`. Infinity passes the first test and is caught by the second.
    if (!(nuclear_norm >= 0) || !std::isfinite(nuclear_norm))
        damaged("regularization strength out of range");
    // Read only to show that a number is there; dlib compares it with the dimensions it computes
    // itself in the second pass.
    read_value<long>(in, "the feature dimensions");

    // The settings are sane: let dlib compute the dimensions and compare.
    in.clear();
    in.seekg(start);
    dlib::scan_fhog_pyramid<dlib::pyramid_down<6>> scanner;
    try {
        // This second read also leaves the stream just behind the scanner, where the caller goes
        // on reading.
        dlib::deserialize(scanner, in);
    } catch (const dlib::serialization_error&) {
        damaged("feature dimensions do not match the window");
    }
    return scanner.get_num_dimensions();
}

void check_overlap_test(std::istream& in)
{
    const double iou = read_value<double>(in, "the overlap test");
    const double covered = read_value<double>(in, "the overlap test");
    // The negated form refuses NaN as well as values outside the range.
    if (!(iou >= 0 && iou <= 1) || !(covered >= 0 && covered <= 1))
        damaged("overlap thresholds out of range");
}

// A weight vector holds one weight per feature dimension and the threshold.
void check_weights(std::istream& in, long dimensions, std::size_t bytes_left)
{
    // With 5 feature dimensions the size is 6, so the headers 6 x 1 and -6 x -1 pass, while 6 x -1
    // fails because the signs must agree. Negating `rows` instead could overflow, as it comes
    // straight from the file; `size` comes from settings already limited.
    const long size = dimensions + 1;
    const long rows = read_value<long>(in, "a weight vector");
    const long cols = read_value<long>(in, "a weight vector");
    // Newer files store both sizes negated; compare without negating.
    const bool rows_ok = rows == size || rows == -size;
    const bool cols_ok = cols == 1 || cols == -1;
    if (!rows_ok || !cols_ok || (rows < 0) != (cols < 0))
        damaged("a weight vector has the wrong size (" + std::to_string(rows) + " x " +
                std::to_string(cols) + " for " + std::to_string(dimensions) + " features)");
    // Every value takes at least two bytes.
    if (static_cast<std::size_t>(size) > bytes_left / 2)
        damaged("the file ends inside a weight vector");
    for (long i = 0; i < size; ++i) {
        const double w = read_value<double>(in, "a weight");
        if (!std::isfinite(w))
            damaged("a weight is not a finite number");
    }
}

}  // namespace

void check_face_model(const std::string& bytes)
{
    std::istringstream in(bytes);
    // Bytes not yet consumed. tellg gives -1 on a failed stream, which counts as nothing left
    // instead of wrapping around to a huge size.
    auto left = [&] {
        const std::streamoff at = in.tellg();
        return at < 0 ? std::size_t(0) : bytes.size() - static_cast<std::size_t>(at);
    };
    const int version = read_value<int>(in, "the version");
    if (version == 1) {
        const long dimensions = check_scanner(in);
        // Version 1 holds a single weight vector, stored before the overlap test; version 2 stores
        // the overlap test first, then a count and that many vectors.
        check_weights(in, dimensions, left());
        check_overlap_test(in);
    } else if (version == 2) {
        const long dimensions = check_scanner(in);
        check_overlap_test(in);
        const auto count = read_value<unsigned long>(in, "the number of detectors");
        // A vector takes more than one byte, so a count above the remaining bytes cannot be
        // genuine. Refusing it here keeps dlib from sizing a list by it.
        if (count < 1 || count > left())
            damaged("number of detectors out of range (" + std::to_string(count) + ")");
        // The remaining bytes are measured again for each vector, since the previous one has moved
        // the stream.
        for (unsigned long i = 0; i < count; ++i)
            check_weights(in, dimensions, left());
    } else {
        damaged("unknown version " + std::to_string(version));
    }
}

face_detector load_face_model(const std::string& path)
{
    auto fail = [&](const std::string& reason) {
        return dlib::serialization_error(path + ": " + reason);
    };
    regular_file file(path);
    if (!file.is_open())
        throw fail(file.problem());
    std::string bytes;
    char buffer[65536];
    for (;;) {
        // A short read is fine: the loop appends what it got and stops only at 0 (end of file) or
        // a negative result (error, with the cause in errno).
        const long got = file.read(buffer, sizeof buffer);
        if (got == 0)
            break;
        if (got < 0)
            throw fail(std::string("cannot read: ") + std::strerror(errno));
        bytes.append(buffer, static_cast<std::size_t>(got));
    }

    // The errors thrown above lie outside this block, so the path is not put in front of them
    // twice.
    try {
        check_face_model(bytes);
        face_detector detector;
        std::istringstream in(bytes);
        dlib::deserialize(detector, in);
        return detector;
    } catch (const dlib::serialization_error& e) {
        std::string reason = e.info;
        // Keeps the message to one line. Without a newline find returns npos, and substr then
        // keeps the whole text.
        reason = reason.substr(0, reason.find('\n'));
        throw fail(reason);
    }
}

}  // namespace velmar
