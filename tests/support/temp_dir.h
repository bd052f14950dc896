#ifndef VELMAR_TESTS_TEMP_DIR_H
#define VELMAR_TESTS_TEMP_DIR_H

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

#include <stdlib.h>

// A fresh directory under the system's temporary folder, removed with
// everything in it when the object goes.
class temp_dir {
public:
    temp_dir() : path_(make()) {}
    ~temp_dir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;

    const std::string& path() const { return path_; }
    // ensures: returns the path of `name` inside the directory.
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    static std::string make()
    {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "velmar-test-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::filesystem::filesystem_error(
                "mkdtemp", std::error_code(errno, std::generic_category()));
        return pattern;
    }
    std::string path_;
};

#endif
