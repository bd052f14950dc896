#ifndef VELMAR_TESTS_SCOPED_WORKDIR_H
#define VELMAR_TESTS_SCOPED_WORKDIR_H

#include <filesystem>
#include <initializer_list>
#include <system_error>

#include "temp_dir.h"

// A fresh temporary directory that is the working directory for the object's
// lifetime; the previous working directory is restored and the directory
// removed on destruction.
class scoped_workdir {
public:
    scoped_workdir() : previous_(std::filesystem::current_path())
    {
        std::filesystem::current_path(dir_.path());
    }
    ~scoped_workdir()
    {
        std::error_code ignored;
        std::filesystem::current_path(previous_, ignored);
    }
    scoped_workdir(const scoped_workdir&) = delete;
    scoped_workdir& operator=(const scoped_workdir&) = delete;

    std::filesystem::path path() const { return dir_.path(); }

    // Copies the named files from `from` into the directory.
    void copy_from(const std::filesystem::path& from, std::initializer_list<const char*> names) const
    {
        for (const char* name : names)
            std::filesystem::copy_file(from / name, dir_.file(name),
                                       std::filesystem::copy_options::overwrite_existing);
    }

private:
    std::filesystem::path previous_;
    temp_dir dir_;  // declared last: removed after the working directory is restored
};

#endif
