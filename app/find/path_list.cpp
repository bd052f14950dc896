#include "path_list.h"

namespace velmar::find {

std::vector<std::string> read_path_list(std::istream& in, char separator)
{
    std::vector<std::string> paths;
    for (std::string path; std::getline(in, path, separator);)
        if (!path.empty())
            paths.push_back(path);
    return paths;
}

std::vector<std::string> shard_of(const std::vector<std::string>& paths, shard part)
{
    std::vector<std::string> taken;
    for (std::size_t i = part.index; i < paths.size(); i += part.count)
        taken.push_back(paths[i]);
    return taken;
}

}  // namespace velmar::find
