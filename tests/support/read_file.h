#ifndef VELMAR_TESTS_READ_FILE_H
#define VELMAR_TESTS_READ_FILE_H

#include <fstream>
#include <iterator>
#include <string>

// The whole content of the file at `path` ("" when it cannot be read).
inline std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

#endif
