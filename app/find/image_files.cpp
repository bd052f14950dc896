/*
 * Turns the arguments of a run into an ordered list of files. Each function returns a new list and
 * keeps nothing between calls. Order matters throughout: a shard picks by position, so several
 * machines get disjoint shares only when they build the same list, which is why the contents of a
 * folder are sorted. An unreadable folder goes to a callback and the walk goes on, while a bad
 * path list ends the reading with an error.
 */
#include "image_files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "imageio/image_file.h"

namespace fs = std::filesystem;

namespace velmar::find {

bool looks_like_image(const std::string& path)
{
    try {
        return velmar::file_format(path) != velmar::image_format::unknown;
    } catch (const std::exception&) {
        return true;
    }
}

namespace {

using known_check = std::function<bool(const std::string&)>;

// Appends the files under `folder` (depth first, in no particular order) that
// are known images or look like images.
void collect_folder(const fs::path& folder, std::vector<std::string>& found,
                    const std::function<void(const std::string&, const std::string&)>& report_unreadable,
                    const known_check& known_image)
{
    // The error-code forms are used so that one unreadable folder is reported instead of ending
    // the whole walk with an exception.
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error) {
        report_unreadable(folder.string(), error.message());
        return;
    }
    for (; it != fs::directory_iterator(); it.increment(error)) {
        const fs::path path = folder / it->path().filename();
        std::error_code status_error;
        // is_directory follows symbolic links, hence the second test. A link to a folder then
        // fails is_regular_file too and is left out.
        if (it->is_directory(status_error) && !it->is_symlink(status_error))
            collect_folder(path, found, report_unreadable, known_image);
        else if (it->is_regular_file(status_error) &&
                 ((known_image && known_image(path.string())) || looks_like_image(path.string())))
            found.push_back(path.string());
    }
    // A failed increment makes the iterator equal to the end, so the loop just stops and the
    // failure shows only here. Files found before it stay in the list.
    if (error)
        report_unreadable(folder.string(), error.message());
}

void list_folder(const std::string& folder, std::vector<std::string>& images,
                 const std::function<void(const std::string&, const std::string&)>& report_unreadable,
                 const known_check& known_image)
{
    std::vector<std::string> found;
    collect_folder(folder, found, report_unreadable, known_image);
    // Only this folder's files are sorted, before they are appended, so the order of the arguments
    // themselves is kept.
    std::sort(found.begin(), found.end());
    images.insert(images.end(), found.begin(), found.end());
}

}  // namespace

std::vector<std::string> list_images(
    const std::vector<std::string>& paths,
    const std::function<void(const std::string& path, const std::string& reason)>&
        report_unreadable,
    const std::function<bool(const std::string& path)>& known_image)
{
    std::vector<std::string> images;
    for (const auto& path : paths) {
        std::error_code error;
        if (fs::is_directory(path, error))
            list_folder(path, images, report_unreadable, known_image);
        else
            images.push_back(path);
    }
    return images;
}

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
    // On an error this still holds the paths of the lists read before the bad one, so a caller has
    // to look at `error` first.
    listed_paths result;
    for (const auto& list : lists) {
        std::error_code ignored;
        if (list != "-" && std::filesystem::is_directory(list, ignored)) {
            result.error = "cannot read the list " + list + ": it is a folder";
            return result;
        }
        std::ifstream file;
        if (list != "-") {
            // Opening a stream need not set errno. Clearing it first keeps an older, unrelated
            // reason out of the message.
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
        // getline leaves failbit set at the normal end of the input as well; only badbit tells
        // that reading itself failed.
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
    // With seven paths and three parts, part 0 takes positions 0, 3 and 6, part 1 takes 1 and 4,
    // and part 2 takes 2 and 5.
    for (std::size_t i = part.index; i < paths.size(); i += part.count)
        taken.push_back(paths[i]);
    return taken;
}

}  // namespace velmar::find
