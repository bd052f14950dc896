#ifndef VELMAR_NEURAL_BOUNDED_MODEL_STREAM_H
#define VELMAR_NEURAL_BOUNDED_MODEL_STREAM_H

#include <cstddef>
#include <streambuf>
#include <string>

// The bytes of a dlib model file as dlib's deserializers read them, with the
// size of every tensor checked before its values are read into it.
//
// dlib reads a tensor as its version (2), four sizes and then the values,
// one float at a time; it allocates from the sizes as they stand, so a size
// turned negative in a damaged file makes it write through a null pointer.
// This buffer follows the integers dlib reads (a size byte, then that many
// bytes). Five read in a row that look like a tensor's header (version 2,
// four sizes) are checked as soon as the last is read, before dlib
// allocates: no size negative, and no more values than the whole file holds.
// When a float's four bytes are then asked for, the header is checked
// against the bytes left.
//
// dlib also allocates a string or a vector from its length before reading
// its elements, and zeroes it: a length damaged to gigabytes takes seconds
// before the read fails. A float begins with a look at its first byte (old
// or new encoding), which no count does; so an integer read without that
// look, and larger than the bytes left after it, can count nothing in this
// file and is refused before dlib allocates from it.
namespace velmar {

class bounded_model_buf : public std::streambuf {
public:
    // requires: `bytes` outlives this buffer.
    explicit bounded_model_buf(const std::string& bytes) : bytes_(bytes) {}

protected:
    int_type underflow() override;
    int_type uflow() override;
    std::streamsize xsgetn(char* s, std::streamsize n) override;
    std::streamsize showmanyc() override;

private:
    // An integer as dlib wrote it, and where its bytes lie.
    struct read_int {
        long long value = 0;
        std::size_t begin = 0, end = 0;
    };
    // throws: dlib::serialization_error when the last five integers read,
    //         the last ending at byte header_end, are a tensor's header with
    //         a negative size or more values than `room` bytes hold.
    void check_tensor_header(std::size_t header_end, std::size_t room) const;

    const std::string& bytes_;
    std::size_t pos_ = 0;
    // Where dlib last looked at a byte without taking it (a float's start).
    std::size_t peeked_at_ = static_cast<std::size_t>(-1);
    // The last size byte read, whose integer's bytes may come next.
    bool size_byte_pending_ = false;
    unsigned char size_byte_ = 0;
    std::size_t size_byte_at_ = 0;
    read_int ints_[5];  // the last five integers, the newest last
};

}  // namespace velmar

#endif
