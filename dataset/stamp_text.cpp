#include "stamp_text.h"

#include <cstdio>

namespace velmar {

namespace {

// ensures: returns true when `text` is `digits` or more decimal digits at
//          `at` (exactly `digits` when `exact`), and moves `at` past them.
bool take_digits(const std::string& text, std::size_t& at, std::size_t digits, bool exact)
{
    const std::size_t start = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9')
        ++at;
    return exact ? at - start == digits : at - start >= digits;
}

// ensures: returns true when `text` is `prefix` at `at`, and moves `at` past it.
bool take(const std::string& text, std::size_t& at, const std::string& prefix)
{
    if (text.compare(at, prefix.size(), prefix) != 0)
        return false;
    at += prefix.size();
    return true;
}

}  // namespace

bool read_stamp_fields(const std::string& size, const std::string& mtime, std::string& stamp)
{
    std::size_t at = 0;
    if (!take_digits(size, at, 1, false) || at != size.size())
        return false;
    at = 0;
    take(mtime, at, "-");
    if (!take_digits(mtime, at, 1, false) || !take(mtime, at, ".") ||
        !take_digits(mtime, at, 9, true) || at != mtime.size())
        return false;
    stamp = size + " " + mtime;
    return true;
}

std::string mtime_text(const file_stamp& stamp)
{
    char text[48];
    std::snprintf(text, sizeof text, "%lld.%09ld", static_cast<long long>(stamp.seconds),
                  stamp.nanoseconds);
    return text;
}

std::string stamp_text(const file_stamp& stamp)
{
    return std::to_string(stamp.size) + " " + mtime_text(stamp);
}

std::string record_key(const file_stamp& stamp, const std::string& search)
{
    return stamp_text(stamp) + " " + search;
}

bool add_search_field(const std::string& search, std::string& stamp)
{
    if (search.empty() || search.size() > 64)
        return false;
    for (const char c : search)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-'))
            return false;
    stamp += " " + search;
    return true;
}

}  // namespace velmar
