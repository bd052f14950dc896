/*
 * Serves a model file's bytes from memory and recognises dlib's integers from the pattern of reads
 * alone. No get area is set, so looks, single-byte takes and bulk reads reach underflow, uflow and
 * xsgetn, which share the position pos_. uflow remembers a possible size byte, the next xsgetn
 * turns it into a value kept among the last five, and check_tensor_header judges those five
 * together. read_model_bytes loads a file whole, up to a limit.
 */
#include "bounded_model_stream.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include <dlib/serialize.h>

#include "imageio/image_file.h"

namespace velmar {

bounded_model_buf::int_type bounded_model_buf::underflow()
{
    // Taking the byte at this same position next makes size_byte_at_ equal peeked_at_, which
    // exempts that integer from the length check in xsgetn.
    peeked_at_ = pos_;
    return pos_ < bytes_.size() ? traits_type::to_int_type(bytes_[pos_]) : traits_type::eof();
}

bounded_model_buf::int_type bounded_model_buf::uflow()
{
    if (pos_ >= bytes_.size())
        return traits_type::eof();
    // dlib's integers start with a byte read alone: their length and sign.
    size_byte_pending_ = true;
    size_byte_ = static_cast<unsigned char>(bytes_[pos_]);
    size_byte_at_ = pos_;
    return traits_type::to_int_type(bytes_[pos_++]);
}

bounded_model_buf::pos_type bounded_model_buf::seekpos(pos_type pos, std::ios_base::openmode which)
{
    if (!(which & std::ios_base::in) || pos < 0 || static_cast<std::size_t>(pos) > bytes_.size())
        return pos_type(off_type(-1));
    pos_ = static_cast<std::size_t>(pos);
    peeked_at_ = static_cast<std::size_t>(-1);
    size_byte_pending_ = false;
    // Integers from before the jump must not join later ones into a header; a cleared value is 0,
    // not the version 2.
    for (read_int& i : ints_)
        i = read_int{};
    return pos;
}

bounded_model_buf::pos_type bounded_model_buf::seekoff(off_type off, std::ios_base::seekdir dir,
                                                       std::ios_base::openmode which)
{
    const off_type from = dir == std::ios_base::beg ? 0
                          : dir == std::ios_base::cur ? static_cast<off_type>(pos_)
                                                      : static_cast<off_type>(bytes_.size());
    return seekpos(pos_type(from + off), which);
}

std::streamsize bounded_model_buf::showmanyc()
{
    return static_cast<std::streamsize>(bytes_.size() - pos_);
}

std::streamsize bounded_model_buf::xsgetn(char* s, std::streamsize n)
{
    const bool pending = size_byte_pending_;
    // Any bulk read uses up the size byte, so only the first one after it can complete an integer.
    size_byte_pending_ = false;
    if (n <= 0)
        return 0;
    const std::size_t count = std::min(static_cast<std::size_t>(n), bytes_.size() - pos_);
    // The low four bits of the size byte are the length, its top bit the sign: 0x82, then 0x2C
    // 0x01, gives 300, stored as -300. A read cut short by the end of the bytes is not taken as an
    // integer.
    if (pending && static_cast<std::size_t>(n) == (size_byte_ & 0x0Fu) && count == static_cast<std::size_t>(n)) {
        // An integer's bytes, least significant first.
        unsigned long long magnitude = 0;
        for (std::size_t i = count; i-- > 0;)
            magnitude = (magnitude << 8) | static_cast<unsigned char>(bytes_[pos_ + i]);
        std::move(ints_ + 1, ints_ + 5, ints_);
        ints_[4].value = (size_byte_ & 0x80u) ? -static_cast<long long>(magnitude & 0x7FFFFFFFFFFFFFFFull)
                                               : static_cast<long long>(magnitude & 0x7FFFFFFFFFFFFFFFull);
        ints_[4].begin = size_byte_at_;
        ints_[4].end = pos_ + count;
        // dlib allocates from a tensor's sizes as soon as it has read them:
        // sizes no file could hold stop it first.
        if (tensors_)
            check_tensor_header(ints_[4].end, bytes_.size());
        const std::size_t room = tensors_ ? bytes_.size() : bytes_.size() - ints_[4].end;
        if (size_byte_at_ != peeked_at_ && ints_[4].value > 0 &&
            static_cast<unsigned long long>(ints_[4].value) > room)
            throw dlib::serialization_error("damaged model file: a length is larger than the file");
    } else if (n == 4 && tensors_) {
        // Only a read starting right where the fifth integer ended gets past the first test of the
        // check.
        check_tensor_header(pos_, bytes_.size() - pos_);
    }
    std::memcpy(s, bytes_.data() + pos_, count);
    pos_ += count;
    return static_cast<std::streamsize>(count);
}

void bounded_model_buf::check_tensor_header(std::size_t header_end, std::size_t room) const
{
    // The header is the version and four sizes, read one after another,
    // the last ending at header_end.
    if (ints_[4].end != header_end || ints_[0].value != 2)
        return;
    // A gap between two of the integers means other data was read there, so they are no header.
    for (int i = 1; i < 5; ++i)
        if (ints_[i].begin != ints_[i - 1].end)
            return;
    // Four bytes a value: sizes 1, 3, 10 and 10 make 300 values and need 1200 bytes. The product
    // is in long double because four large sizes would overflow an integer.
    const long double left = static_cast<long double>(room) / 4;
    long double values = 1;
    for (int i = 1; i < 5; ++i) {
        if (ints_[i].value < 0)
            throw dlib::serialization_error("damaged model file: a tensor has a negative size");
        values *= static_cast<long double>(ints_[i].value);
    }
    if (values > left)
        throw dlib::serialization_error("damaged model file: a tensor is larger than the file");
}

std::string model_path(const std::string& folder, const std::string& file)
{
    return folder.empty() ? file : folder + "/" + file;
}

std::string read_model_bytes(const std::string& path, std::size_t max_bytes)
{
    image_file file(path);
    std::string bytes;
    std::istream in(&file);
    char buffer[65536];
    // The last, partly filled chunk makes read fail, yet gcount still reports its bytes.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        bytes.append(buffer, static_cast<std::size_t>(in.gcount()));
        if (bytes.size() > max_bytes)
            throw dlib::serialization_error("damaged model file: larger than any such model");
    }
    return bytes;
}

}  // namespace velmar
