#ifndef VELMAR_APP_FIND_IMAGE_FILES_H
#define VELMAR_APP_FIND_IMAGE_FILES_H

#include <functional>
#include <string>
#include <vector>

// Which files a run processes, and in which order.
namespace velmar::find {

// ensures: returns true when the file at `path` can be opened and its first
//          bytes show one of the formats the loader decodes (see
//          velmar::file_format), or when it cannot be opened at all (the
//          loader will then report why).
bool looks_like_image(const std::string& path);

// Lists the images of a run.
//   ensures: returns, for each element of `paths` in order:
//          - a path that names a folder: every regular file under it, at any
//            depth, that looks_like_image, sorted by path (byte-wise); each
//            is the folder path as given followed by the relative path, with
//            "/" between. Symbolic links to files are followed, to folders
//            not (no cycles). A sub-folder that cannot be read is passed
//            with its reason to `report_unreadable` and left out.
//          - any other path (file, missing, unreadable) as it is, so that
//            loading it reports what is wrong.
std::vector<std::string> list_images(
    const std::vector<std::string>& paths,
    const std::function<void(const std::string& path, const std::string& reason)>&
        report_unreadable);

}  // namespace velmar::find

#endif
