#ifndef VELMAR_TESTS_SCOPED_WORKDIR_H
#define VELMAR_TESTS_SCOPED_WORKDIR_H

#include <filesystem>
#include <initializer_list>
#include <string>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include <unistd.h>

// A fresh temporary directory that is the working directory for the object's
// lifetime; the previous working directory is restored and the directory
// removed on destruction.
class scoped_workdir {
public:
    scoped_workdir()
        : previous_(std::filesystem::current_path()),
          dir_(make_temp_dir())
    {
        std::filesystem::current_path(dir_);
    }
    ~scoped_workdir()
    {
        std::error_code ignored;
        std::filesystem::current_path(previous_, ignored);
        std::filesystem::remove_all(dir_, ignored);
    }
    scoped_workdir(const scoped_workdir&) = delete;
    scoped_workdir& operator=(const scoped_workdir&) = delete;

    const std::filesystem::path& path() const { return dir_; }

    // Copies the named files from `from` into the directory.
    void copy_from(const std::filesystem::path& from, std::initializer_list<const char*> names) const
    {
        for (const char* name : names)
            std::filesystem::copy_file(from / name, dir_ / name,
                                       std::filesystem::copy_options::overwrite_existing);
    }

private:
    static std::filesystem::path make_temp_dir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "velmar-test-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::filesystem::filesystem_error("mkdtemp", std::error_code(errno, std::generic_category()));
        return pattern;
    }
    std::filesystem::path previous_;
    std::filesystem::path dir_;
};

#endif
