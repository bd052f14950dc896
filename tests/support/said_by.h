#ifndef VELMAR_TESTS_SAID_BY_H
#define VELMAR_TESTS_SAID_BY_H

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

// ensures: returns what `write` wrote to the stream it is given.
inline std::string said_by(const std::function<void(std::FILE*)>& write)
{
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&text, &size);
    write(out);
    std::fclose(out);
    std::string said(text, size);
    std::free(text);
    return said;
}

#endif
