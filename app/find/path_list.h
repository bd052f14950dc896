#ifndef VELMAR_APP_FIND_PATH_LIST_H
#define VELMAR_APP_FIND_PATH_LIST_H

#include <cstddef>
#include <istream>
#include <string>
#include <vector>

// Lists of paths handed over by other programs, and the share of a list that
// one of several machines takes.
namespace velmar::find {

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

// requires: part.index < part.count.
// ensures: returns the elements of `paths` at positions part.index,
//          part.index + part.count, part.index + 2 * part.count, ... in
//          order; with part.count 1 that is all of them.
std::vector<std::string> shard_of(const std::vector<std::string>& paths, shard part);

}  // namespace velmar::find

#endif
