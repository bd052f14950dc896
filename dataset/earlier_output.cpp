#include "earlier_output.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <sys/stat.h>

#include "output_file.h"
#include "record_checks.h"

namespace velmar {

namespace {

// How much of a file is read to tell whether it is an output at all, before
// the rest is read.
constexpr std::size_t opening_bytes = 1 << 20;

// throws: std::runtime_error when `opening`, the first bytes of the file
//         `name`, are not the start of an output of velmar-find: a NUL byte
//         (no output holds one), or a first complete line or header that
//         its format would not write.
void check_opening(const std::string& opening, const std::string& name)
{
    if (const std::size_t nul = opening.find('\0'); nul != std::string::npos)
        not_an_output(name, "a NUL byte", nul);
    const std::size_t last_line = opening.rfind('\n');
    earlier_output probe;
    probe.add(opening.substr(0, last_line == std::string::npos ? 0 : last_line + 1), name, true);
    if (!opening.empty())
        format_of_text(opening).check_opening(opening, name);
}

}  // namespace

void earlier_output::add(const std::string& text, const std::string& name, bool journal)
{
    if (text.empty())
        return;
    const dataset_format& format = format_of_text(text);
    if (format_ && format_ != &format)
        throw std::runtime_error(name + ": " + format.name() + ", not " + format_->name() +
                                 " as the output before it");
    format_ = &format;
    format.read(text, name, journal, records_);
}

const earlier_record* earlier_output::find(const std::string& image_file, const file_stamp& stamp,
                                           const std::string& search) const
{
    if (!format_)
        return nullptr;
    const auto found = records_.find(format_->key(image_file));
    return found != records_.end() && found->second.key == record_key(stamp, search) ? &found->second
                                                                                       : nullptr;
}

earlier_output read_earlier_output(const std::string& file)
{
    earlier_output earlier;
    bool found = false;
    for (const std::string& path : {file, journal_path(file)}) {
        struct stat status {};
        if (::stat(path.c_str(), &status) != 0) {
            if (errno == ENOENT)
                continue;
            throw std::runtime_error(path + ": cannot read: " + std::strerror(errno));
        }
        found = true;
        if (!S_ISREG(status.st_mode))
            throw std::runtime_error(path + ": not a regular file");
        errno = 0;
        std::ifstream in(path, std::ios::binary);
        // Told from its first bytes before the rest is read.
        std::string text(opening_bytes, '\0');
        in.read(&text[0], static_cast<std::streamsize>(text.size()));
        text.resize(static_cast<std::size_t>(in.gcount()));
        if (!in.is_open() || in.bad())
            throw std::runtime_error(path + ": cannot read: " + std::strerror(errno));
        check_opening(text, path);
        text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (in.bad())
            throw std::runtime_error(path + ": cannot read: " + std::strerror(errno));
        earlier.add(text, path, path != file);
    }
    if (!found)
        throw std::runtime_error(file + ": no such file, nor " + journal_path(file));
    return earlier;
}

}  // namespace velmar
