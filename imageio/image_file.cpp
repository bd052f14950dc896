/*
 * Opens image files, serves their bytes as a stream buffer and tells a format from the first
 * bytes. regular_file wraps the descriptor and reports failure through return values and
 * problem(); image_file turns a failed open, read or rewind into an image_load_error and keeps a
 * buffer in front. underflow refills that buffer, while rewind and seekoff move the descriptor and
 * must then empty it, or bytes of the old position would be served.
 */
#include "image_file.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dlib/image_loader/image_loader.h>

#include "heif_decoder.h"
#include "tiff_decoder.h"
#include "webp_decoder.h"

namespace velmar {

std::string ends_early_message()
{
    return "the data ends early";
}

regular_file::regular_file(const std::string& path)
{
    // O_NONBLOCK: opening a FIFO for reading must not wait for a writer.
    fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd_ < 0) {
        problem_ = std::string("cannot open: ") + std::strerror(errno);
        return;
    }
    // Asked of the open descriptor, not the path, so the type check and the stamp belong to the
    // very file that will be read, even if the path is replaced meanwhile.
    struct stat info {};
    const bool known = ::fstat(fd_, &info) == 0;
    // Kept before close, which may overwrite errno.
    const int error = errno;
    if (!known || !S_ISREG(info.st_mode)) {
        ::close(fd_);
        fd_ = -1;
        problem_ = std::string("cannot open: ") + (!known                   ? std::strerror(error)
                                                    : S_ISDIR(info.st_mode) ? "is a folder"
                                                                            : "not a regular file");
        return;
    }
    stamp_ = stamp_of(info);
    // The flag was needed for the open alone; if it cannot be cleared, the file is used as it is.
    const int flags = ::fcntl(fd_, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
}

regular_file::~regular_file()
{
    if (fd_ >= 0)
        ::close(fd_);
}

long regular_file::read(char* buffer, std::size_t size)
{
    ssize_t got;
    do
        got = ::read(fd_, buffer, size);
    while (got < 0 && errno == EINTR);
    return static_cast<long>(got);
}

bool regular_file::rewind()
{
    return ::lseek(fd_, 0, SEEK_SET) == 0;
}

long long regular_file::size() const
{
    struct stat info {};
    if (::fstat(fd_, &info) != 0)
        return -1;
    return static_cast<long long>(info.st_size);
}

long long regular_file::seek(long long offset, int whence)
{
    return static_cast<long long>(::lseek(fd_, static_cast<off_t>(offset), whence));
}

image_format format_of(const char* head, std::size_t size)
{
    // The length is compared first, so a head shorter than a signature never matches and is not
    // read beyond its end.
    auto starts_with = [&](const char* signature, std::size_t length) {
        return size >= length && std::memcmp(head, signature, length) == 0;
    };
    if (starts_with("\x89PNG\r\n\x1a\n", 8))
        return image_format::png;
    if (starts_with("\xff\xd8\xff", 3))
        return image_format::jpeg;
    if (starts_with("BM", 2))
        return image_format::bmp;
    if (starts_with("DNG", 3))
        return image_format::dng;
    const long length = static_cast<long>(size);
    if (is_heif_signature(head, length))
        return image_format::heif;
    if (is_webp_signature(head, length))
        return image_format::webp;
    if (is_tiff_signature(head, length))
        return image_format::tiff;
    return image_format::unknown;
}

image_format file_format(const std::string& path)
{
    image_file file(path);
    char head[format_head_size] = {};
    // The count sgetn returns is passed on, not the array's size, so for a short file the zero
    // padding is not taken for data.
    return format_of(head, static_cast<std::size_t>(file.sgetn(head, sizeof head)));
}

image_file::image_file(const std::string& path) : path_(path), file_(path)
{
    if (!file_.is_open())
        throw dlib::image_load_error(file_.problem());
    // An empty get area, so that the first read goes to underflow.
    setg(buffer_.data(), buffer_.data(), buffer_.data());
}

image_file::~image_file() = default;

void image_file::limit_reads_past_end(unsigned bytes)
{
    limit_past_end_ = true;
    allowed_past_end_ = bytes;
    reads_past_end_ = 0;
}

void image_file::rewind()
{
    if (!file_.rewind())
        throw dlib::image_load_error(std::string("cannot read: ") + std::strerror(errno));
    setg(buffer_.data(), buffer_.data(), buffer_.data());
    reads_past_end_ = 0;
}

long long image_file::size() const
{
    const long long bytes = file_.size();
    if (bytes < 0)
        throw dlib::image_load_error(std::string("cannot read: ") + std::strerror(errno));
    return bytes;
}

image_file::pos_type image_file::seekoff(off_type offset, std::ios_base::seekdir from,
                                         std::ios_base::openmode)
{
    // The file position is past the buffered bytes not yet taken.
    const off_type here = file_.seek(0, SEEK_CUR);
    if (here < 0)
        return pos_type(off_type(-1));
    // With 65536 bytes read into the buffer and 65000 of them not yet taken, the descriptor stands
    // at 65536 but the reader at 536.
    const off_type current = here - (egptr() - gptr());
    off_type target = offset;
    if (from == std::ios_base::cur)
        target += current;
    else if (from == std::ios_base::end)
        target += static_cast<off_type>(size());
    // On a refusal the buffer and the descriptor stay as they were, so reading can go on from the
    // old position.
    if (target < 0 || file_.seek(target, SEEK_SET) != target)
        return pos_type(off_type(-1));
    setg(buffer_.data(), buffer_.data(), buffer_.data());
    reads_past_end_ = 0;
    return pos_type(target);
}

image_file::pos_type image_file::seekpos(pos_type position, std::ios_base::openmode which)
{
    return seekoff(off_type(position), std::ios_base::beg, which);
}

image_file::int_type image_file::underflow()
{
    if (gptr() < egptr())
        return traits_type::to_int_type(*gptr());
    const long got = file_.read(buffer_.data(), buffer_.size());
    if (got < 0)
        throw dlib::image_load_error(std::string("cannot read: ") + std::strerror(errno));
    if (got == 0) {
        // Each refill tried at the end counts as one byte: with 2 allowed, the first two give eof
        // and the third throws. Only a rewind, a seek or a new limit resets the count.
        if (limit_past_end_ && ++reads_past_end_ > allowed_past_end_)
            throw dlib::image_load_error("damaged: " + ends_early_message());
        return traits_type::eof();
    }
    setg(buffer_.data(), buffer_.data(), buffer_.data() + got);
    // to_int_type keeps a byte FF apart from eof, which a signed char of that value would equal.
    return traits_type::to_int_type(*gptr());
}

}  // namespace velmar
