/*
 * Picks the models folder: the working folder when it holds faces_large.dat, else a path made by
 * dropping the program's file name and its folder and adding share/velmar/models.
 */
#include "models_folder.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace velmar::find {

std::string default_models_folder(const std::string& program_file)
{
    std::error_code error;
    if (program_file.empty() || fs::exists("faces_large.dat", error))
        return ".";
    const fs::path prefix = fs::path(program_file).parent_path().parent_path();
    return (prefix / "share" / "velmar" / "models").string();
}

}  // namespace velmar::find
