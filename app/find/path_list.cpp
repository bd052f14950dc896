/*
 * Joins path lists from files or standard input into one list, in the order given, and picks one
 * machine's share of a list. Reading stops at the first list that fails: error is then set while
 * paths still holds what earlier lists gave, so a caller has to look at error first.
 */
#include "path_list.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace velmar::find {

std::vector<std::string> read_path_list(std::istream& in, char separator)
{
    std::vector<std::string> paths;
    for (std::string path; std::getline(in, path, separator);)
        if (!path.empty())
            paths.push_back(path);
    return paths;
}

listed_paths read_path_lists(const std::vector<std::string>& lists, bool nul_separated,
                             std::istream& standard_input)
{
    listed_paths result;
    for (const auto& list : lists) {
        std::error_code ignored;
        // On Linux, opening a folder for reading can succeed and fail only at the first read, so
        // folders are caught beforehand.
        if (list != "-" && std::filesystem::is_directory(list, ignored)) {
            result.error = "cannot read the list " + list + ": it is a folder";
            return result;
        }
        std::ifstream file;
        if (list != "-") {
            // Keeps a stale value out of the message when the open fails without setting errno.
            errno = 0;
            file.open(list, std::ios::binary);
            if (!file) {
                result.error = "cannot read the list " + list +
                               (errno != 0 ? std::string(": ") + std::strerror(errno) : "");
                return result;
            }
        }
        std::istream& in = list == "-" ? standard_input : file;
        std::vector<std::string> paths = read_path_list(in, nul_separated ? '\0' : '\n');
        // A normal end of input sets eofbit and failbit, so only badbit tells a read error.
        if (in.bad()) {
            result.error = "cannot read the list " + list;
            return result;
        }
        const auto has_nul = [](const std::string& path) {
            return path.find('\0') != std::string::npos;
        };
        if (!nul_separated && std::any_of(paths.begin(), paths.end(), has_nul)) {
            result.error = "the list " + list +
                           " holds NUL bytes: give -0 to read it NUL-separated, as find -print0 "
                           "writes it";
            return result;
        }
        result.paths.insert(result.paths.end(), paths.begin(), paths.end());
    }
    return result;
}

std::vector<std::string> shard_of(const std::vector<std::string>& paths, shard part)
{
    std::vector<std::string> taken;
    // Index 1 of count 3 takes positions 1 and 4 of seven paths. The precondition index < count
    // also rules out a count of 0, which would never advance.
    for (std::size_t i = part.index; i < paths.size(); i += part.count)
        taken.push_back(paths[i]);
    return taken;
}

}  // namespace velmar::find
