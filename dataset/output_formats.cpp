/*
 * Finds a dataset format by its option, by a file's name or by an output's text. The three lookups
 * walk the list of dataset_formats() in order, so the first match wins. Where a reference must
 * come back, the list's front entry stands in when nothing matches.
 */
#include "output_formats.h"

#include <cctype>
#include <stdexcept>

namespace velmar {

std::string dataset_format::name_problem(const std::string&) const { return {}; }

std::string dataset_format::skipped(const std::string&, const std::string&) const { return {}; }

void dataset_format::check_opening(const std::string&, const std::string&) const {}

bool dataset_format::name_ends_with(const std::string& path, const std::string& end)
{
    // Without this the subtraction below would wrap around for a path shorter than `end`.
    if (path.size() < end.size())
        return false;
    // Only the path's byte is lowered: "A.CSV" ends in ".csv", but no path ends in ".CSV".
    for (std::size_t i = 0; i < end.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(path[path.size() - end.size() + i])) != end[i])
            return false;
    return true;
}

const std::vector<const dataset_format*>& dataset_formats()
{
    static const std::vector<const dataset_format*> formats = {&xml_output_format(), &csv_output_format(),
                                                               &jsonl_output_format()};
    return formats;
}

const dataset_format* format_named(const std::string& option)
{
    for (const dataset_format* format : dataset_formats())
        if (option == format->option())
            return format;
    return nullptr;
}

const dataset_format& format_of_name(const std::string& path)
{
    for (const dataset_format* format : dataset_formats())
        if (format->names(path))
            return *format;
    return *dataset_formats().front();
}

const dataset_format& format_of_text(const std::string& text)
{
    for (const dataset_format* format : dataset_formats())
        if (format->begins(text))
            return *format;
    return *dataset_formats().front();
}

}  // namespace velmar
