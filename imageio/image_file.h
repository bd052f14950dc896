#ifndef VELMAR_IMAGEIO_IMAGE_FILE_H
#define VELMAR_IMAGEIO_IMAGE_FILE_H

#include <array>
#include <cstddef>
#include <streambuf>
#include <string>

#include "file_stamp.h"

namespace velmar {

// A regular file open for reading, closed on destruction. Opening never
// blocks: a FIFO, a device or a folder is refused before anything is read
// from it.
class regular_file {
public:
    // ensures: is_open(), or problem() says why not: "cannot open: REASON",
    //          REASON the system's, "is a folder" or "not a regular file".
    explicit regular_file(const std::string& path);
    ~regular_file();
    regular_file(const regular_file&) = delete;
    regular_file& operator=(const regular_file&) = delete;

    bool is_open() const { return fd_ >= 0; }
    const std::string& problem() const { return problem_; }
    // The open file's descriptor, for libraries that read on their own.
    int descriptor() const { return fd_; }
    // The stamp of the file as it was opened (all zero unless is_open()).
    const file_stamp& stamp() const { return stamp_; }

    // requires: is_open()
    // ensures: reads up to `size` bytes into `buffer` (again when a signal
    //          interrupts the read) and returns their number, 0 at the end of
    //          the file, or -1 with errno set on an error.
    long read(char* buffer, std::size_t size);

    // requires: is_open()
    // ensures: the next read starts at the first byte; returns false (errno
    //          set) when it cannot.
    bool rewind();

    // requires: is_open()
    // ensures: returns the size of the file in bytes, or -1 (errno set).
    long long size() const;

    // requires: is_open()
    // ensures: moves the position as lseek(2) does with `offset` and
    //          `whence` and returns the new position, or -1 (errno set).
    long long seek(long long offset, int whence);

private:
    int fd_ = -1;
    std::string problem_;
    file_stamp stamp_;
};

// The image formats the loader decodes, as their first bytes show them.
enum class image_format { png, jpeg, bmp, dng, heif, webp, tiff, unknown };

// The number of first bytes of a file that format_of looks at.
constexpr std::size_t format_head_size = 12;

// ensures: returns the format whose signature the `size` bytes at `head`
//          start with: 89 'P' 'N' 'G' 0D 0A 1A 0A, FF D8 FF, "BM" or "DNG" as
//          dlib's image loader recognises them; a HEIF file (see
//          is_heif_signature), a WebP file ("RIFF", 4 bytes, "WEBP") or a
//          TIFF file, camera raw files included ("II*\0", "MM\0*", or
//          BigTIFF's "II+\0", "MM\0+"); else image_format::unknown.
image_format format_of(const char* head, std::size_t size);

// ensures: returns format_of the first bytes of the regular file at `path`.
//   throws: dlib::image_load_error "cannot open: ..." when it cannot be
//           opened (see regular_file) or read.
image_format file_format(const std::string& path);

// An image file open for reading, as a buffered stream of its bytes.
//
// Only regular files are opened: a FIFO, a device or a folder is refused
// before anything is read from it, so naming one can never block the caller.
class image_file : public std::streambuf {
public:
    // throws: dlib::image_load_error naming the path when it cannot be opened
    //         or is not a regular file.
    explicit image_file(const std::string& path);
    ~image_file() override;
    image_file(const image_file&) = delete;
    image_file& operator=(const image_file&) = delete;

    const std::string& path() const { return path_; }
    // The open file's descriptor, for libraries that read on their own.
    int descriptor() const { return file_.descriptor(); }
    // The size and modification time of the file as it was opened.
    const file_stamp& stamp() const { return file_.stamp(); }

    // From now on, asking for more than `bytes` bytes past the end of the
    // file throws dlib::image_load_error ("data ends early"). For decoders
    // that would otherwise read an endless run of zeros from a cut file.
    void limit_reads_past_end(unsigned bytes);

    // ensures: the next byte read is the first byte of the file.
    //   throws: dlib::image_load_error when the file cannot be read.
    void rewind();

    // ensures: returns the size of the file in bytes.
    //   throws: dlib::image_load_error when it cannot be known.
    long long size() const;

protected:
    int_type underflow() override;
    // Random access, for the decoders whose libraries seek (libtiff,
    // libheif): a position from the start, the current one or the end.
    // Returns -1 when the position would be negative or the seek fails.
    pos_type seekoff(off_type offset, std::ios_base::seekdir from,
                     std::ios_base::openmode which) override;
    pos_type seekpos(pos_type position, std::ios_base::openmode which) override;

private:
    std::string path_;
    regular_file file_;
    bool limit_past_end_ = false;
    unsigned allowed_past_end_ = 0;
    unsigned long long reads_past_end_ = 0;
    std::array<char, 65536> buffer_{};
};

// ensures: returns the message used for a file whose data stops before the
//          image does.
std::string ends_early_message();

}  // namespace velmar

#endif
