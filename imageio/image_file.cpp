#include "image_file.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dlib/image_loader/image_loader.h>

namespace velmar {

std::string ends_early_message()
{
    return "the data ends early";
}

image_file::image_file(const std::string& path) : path_(path)
{
    // O_NONBLOCK: opening a FIFO for reading must not wait for a writer.
    fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd_ < 0)
        throw dlib::image_load_error(std::string("cannot open: ") + std::strerror(errno));
    struct stat info {};
    const bool known = ::fstat(fd_, &info) == 0;
    const int error = errno;
    if (!known || !S_ISREG(info.st_mode)) {
        ::close(fd_);
        fd_ = -1;
        throw dlib::image_load_error(std::string("cannot open: ") +
                                     (!known                   ? std::strerror(error)
                                      : S_ISDIR(info.st_mode) ? "is a folder"
                                                              : "not a regular file"));
    }
    const int flags = ::fcntl(fd_, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
    setg(buffer_.data(), buffer_.data(), buffer_.data());
}

image_file::~image_file()
{
    if (fd_ >= 0)
        ::close(fd_);
}

void image_file::limit_reads_past_end(unsigned bytes)
{
    limit_past_end_ = true;
    allowed_past_end_ = bytes;
    reads_past_end_ = 0;
}

void image_file::rewind()
{
    if (::lseek(fd_, 0, SEEK_SET) != 0)
        throw dlib::image_load_error(std::string("cannot read: ") + std::strerror(errno));
    setg(buffer_.data(), buffer_.data(), buffer_.data());
    reads_past_end_ = 0;
}

long long image_file::size() const
{
    struct stat info {};
    if (::fstat(fd_, &info) != 0)
        throw dlib::image_load_error(std::string("cannot read: ") + std::strerror(errno));
    return static_cast<long long>(info.st_size);
}

image_file::pos_type image_file::seekoff(off_type offset, std::ios_base::seekdir from,
                                         std::ios_base::openmode)
{
    // The file position is past the buffered bytes not yet taken.
    const off_type here = ::lseek(fd_, 0, SEEK_CUR);
    if (here < 0)
        return pos_type(off_type(-1));
    const off_type current = here - (egptr() - gptr());
    off_type target = offset;
    if (from == std::ios_base::cur)
        target += current;
    else if (from == std::ios_base::end)
        target += static_cast<off_type>(size());
    if (target < 0 || ::lseek(fd_, target, SEEK_SET) != target)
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
    ssize_t got;
    do
        got = ::read(fd_, buffer_.data(), buffer_.size());
    while (got < 0 && errno == EINTR);
    if (got < 0)
        throw dlib::image_load_error(std::string("cannot read: ") + std::strerror(errno));
    if (got == 0) {
        if (limit_past_end_ && ++reads_past_end_ > allowed_past_end_)
            throw dlib::image_load_error("damaged: " + ends_early_message());
        return traits_type::eof();
    }
    setg(buffer_.data(), buffer_.data(), buffer_.data() + got);
    return traits_type::to_int_type(*gptr());
}

}  // namespace velmar
