#ifndef VELMAR_TESTS_PNG_BOMB_H
#define VELMAR_TESTS_PNG_BOMB_H

#include <cstdint>
#include <string>

// The start of a PNG that promises width x height grey pixels: signature,
// a valid header chunk, and the start of a pixel data chunk with nothing
// behind it. A loader that allocates before it checks the size takes the
// memory for the whole promise.
inline std::string png_bomb(std::uint32_t width, std::uint32_t height)
{
    auto be32 = [](std::uint32_t v) {
        return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    };
    const std::string chunk = "IHDR" + be32(width) + be32(height) + std::string{8, 0, 0, 0, 0};
    std::uint32_t crc = 0xffffffffu;
    for (const char c : chunk) {
        crc ^= static_cast<unsigned char>(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return "\x89PNG\r\n\x1a\n" + be32(13) + chunk + be32(~crc) + be32(1 << 20) + "IDAT";
}

#endif
