#ifndef VELMAR_IMAGEIO_IMAGE_FILE_H
#define VELMAR_IMAGEIO_IMAGE_FILE_H

#include <array>
#include <streambuf>
#include <string>

namespace velmar {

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
    int fd_ = -1;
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
