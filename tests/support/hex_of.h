#ifndef VELMAR_TESTS_HEX_OF_H
#define VELMAR_TESTS_HEX_OF_H

#include <cstdio>
#include <string>

// ensures: returns the bytes of `bytes` as lowercase hex digits, two a byte.
inline std::string hex_of(const std::string& bytes)
{
    std::string hex;
    for (const char c : bytes) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned char>(c));
        hex += digits;
    }
    return hex;
}

#endif
