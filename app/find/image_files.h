#ifndef VELMAR_APP_FIND_IMAGE_FILES_H
#define VELMAR_APP_FIND_IMAGE_FILES_H

#include <cstddef>
#include <functional>
#include <istream>
#include <string>
#include <vector>

// Which files a run processes, and in which order: the paths given and
// listed by other programs, the images under folders, and the share of the
// list that one of several machines takes.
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
//          A file under a folder for which `known_image` (when set) returns
//          true is taken without being opened.
std::vector<std::string> list_images(
    const std::vector<std::string>& paths,
    const std::function<void(const std::string& path, const std::string& reason)>&
        report_unreadable,
    const std::function<bool(const std::string& path)>& known_image = {});


// One of `count` parts of a list: the part numbered `index` (from 0).
struct shard {
    std::size_t index = 0;
    std::size_t count = 1;
};

// ensures: returns the paths of `in`, each ended by `separator` (a line feed
//          for one path per line, '\0' for find -print0), the last one also
//          by the end of the input; empty paths are left out. Nothing else is
//          interpreted: spaces, tabs, quotes and (with '\0') line feeds are
//          part of the path.
std::vector<std::string> read_path_list(std::istream& in, char separator);

// The paths of several lists, or why one of them cannot be taken.
struct listed_paths {
    std::vector<std::string> paths;
    std::string error;  // empty when every list was read
};

// ensures: returns the paths of the files `lists` (in order, each as
//          read_path_list reads it with '\0' as separator when nul_separated,
//          else a line feed; "-" is `standard_input`), or an error naming the
//          first list that cannot be opened or read, that is a folder, or that
//          holds a NUL byte although it is not NUL-separated (with a hint to
//          -0: a list from find -print0 read by lines would become one name).
listed_paths read_path_lists(const std::vector<std::string>& lists, bool nul_separated,
                             std::istream& standard_input);

// requires: part.index < part.count.
// ensures: returns the elements of `paths` at positions part.index,
//          part.index + part.count, part.index + 2 * part.count, ... in
//          order; with part.count 1 that is all of them.
std::vector<std::string> shard_of(const std::vector<std::string>& paths, shard part);

}  // namespace velmar::find

#endif
