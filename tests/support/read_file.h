#ifndef VELMAR_TESTS_READ_FILE_H
#define VELMAR_TESTS_READ_FILE_H

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

// ensures: returns the bytes of the file at `path`, or the empty string when
//          it cannot be opened.
inline std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

#endif
