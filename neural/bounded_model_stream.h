#ifndef VELMAR_NEURAL_BOUNDED_MODEL_STREAM_H
#define VELMAR_NEURAL_BOUNDED_MODEL_STREAM_H

#include <cstddef>
#include <istream>
#include <new>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>

#include <dlib/error.h>
#include <dlib/image_loader/image_loader.h>
#include <dlib/serialize.h>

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
// look, and larger than the whole file, can count nothing in it and is
// refused before dlib allocates from it. (Not the bytes left: a layer's
// other integers, such as its number of filters, can exceed what follows
// them near a file's end.)
namespace velmar {

class bounded_model_buf : public std::streambuf {
public:
    // requires: `bytes` outlives this buffer. Without `tensors` (a model
    //           without tensors, whose integers are only lengths, indexes
    //           and versions) no tensor header is looked for, and an
    //           integer read without a look at its first byte must not
    //           exceed the bytes left after it.
    explicit bounded_model_buf(const std::string& bytes, bool tensors = true) : bytes_(bytes), tensors_(tensors) {}

protected:
    int_type underflow() override;
    int_type uflow() override;
    std::streamsize xsgetn(char* s, std::streamsize n) override;
    std::streamsize showmanyc() override;
    // Back to a byte from the start (to read the bytes again).
    pos_type seekpos(pos_type pos, std::ios_base::openmode which) override;
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override;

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
    const bool tensors_;
    std::size_t pos_ = 0;
    // Where dlib last looked at a byte without taking it (a float's start).
    std::size_t peeked_at_ = static_cast<std::size_t>(-1);
    // The last size byte read, whose integer's bytes may come next.
    bool size_byte_pending_ = false;
    unsigned char size_byte_ = 0;
    std::size_t size_byte_at_ = 0;
    read_int ints_[5];  // the last five integers, the newest last
};

// ensures: returns the path of `file` in models folder `folder` ("": the
//          working directory, the file by its bare name).
std::string model_path(const std::string& folder, const std::string& file);

// ensures: returns the bytes of the regular file at `path`.
//   throws: dlib::image_load_error for a file that is missing, not a regular
//           file or unreadable; dlib::serialization_error "damaged model file:
//           larger than any such model" past max_bytes.
std::string read_model_bytes(const std::string& path, std::size_t max_bytes);

// Which of a model file's integers its reader checks (see bounded_model_buf).
enum class model_checks {
    tensors,  // a dnn net: bounded_model_buf
    lengths,  // a model without tensors (a shape predictor), whose integers
              // would be taken for tensor headers: bounded_model_buf without
              // tensors, each length within the bytes left
};

// Reads the model file at `path` (at most max_bytes, read_model_bytes) with
// read(in), `in` a stream over its bytes (through a bounded_model_buf with
// model_checks::tensors), and returns what read returns.
//   throws: dlib::serialization_error "PATH: REASON", one line, for every
//           failure of the file or of read (dlib's serialization errors and
//           failed checks, impossible sizes).
template <typename Read>
auto read_bounded_model(const std::string& path, std::size_t max_bytes, Read read,
                        model_checks checks = model_checks::tensors)
{
    try {
        const std::string bytes = read_model_bytes(path, max_bytes);
        bounded_model_buf buffer(bytes, checks == model_checks::tensors);
        std::istream in(&buffer);
        return read(in);
    } catch (const dlib::image_load_error& e) {
        throw dlib::serialization_error(path + ": " + e.info);
    } catch (const dlib::serialization_error& e) {
        std::string reason = e.info;
        reason = reason.substr(0, reason.find('\n'));
        throw dlib::serialization_error(path + ": " + reason);
    } catch (const std::bad_alloc&) {
        throw dlib::serialization_error(path + ": damaged model file: impossible sizes");
    } catch (const dlib::fatal_error&) {
        // One of dlib's own checks failed on what the file holds (a layer
        // whose parts do not fit together).
        throw dlib::serialization_error(path + ": damaged model file: its layers do not fit together");
    } catch (const std::length_error&) {
        throw dlib::serialization_error(path + ": damaged model file: impossible sizes");
    }
}

}  // namespace velmar

#endif
