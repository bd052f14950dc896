#include "image_files.h"

#include <algorithm>
#include <exception>
#include <filesystem>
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

// Appends the files under `folder` (depth first, in no particular order) that
// look like images.
void collect_folder(const fs::path& folder, std::vector<std::string>& found,
                    const std::function<void(const std::string&, const std::string&)>& report_unreadable)
{
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error) {
        report_unreadable(folder.string(), error.message());
        return;
    }
    for (; it != fs::directory_iterator(); it.increment(error)) {
        const fs::path path = folder / it->path().filename();
        std::error_code status_error;
        if (it->is_directory(status_error) && !it->is_symlink(status_error))
            collect_folder(path, found, report_unreadable);
        else if (it->is_regular_file(status_error) && looks_like_image(path.string()))
            found.push_back(path.string());
    }
    if (error)
        report_unreadable(folder.string(), error.message());
}

void list_folder(const std::string& folder, std::vector<std::string>& images,
                 const std::function<void(const std::string&, const std::string&)>& report_unreadable)
{
    std::vector<std::string> found;
    collect_folder(folder, found, report_unreadable);
    std::sort(found.begin(), found.end());
    images.insert(images.end(), found.begin(), found.end());
}

}  // namespace

std::vector<std::string> list_images(
    const std::vector<std::string>& paths,
    const std::function<void(const std::string& path, const std::string& reason)>&
        report_unreadable)
{
    std::vector<std::string> images;
    for (const auto& path : paths) {
        std::error_code error;
        if (fs::is_directory(path, error))
            list_folder(path, images, report_unreadable);
        else
            images.push_back(path);
    }
    return images;
}

}  // namespace velmar::find
