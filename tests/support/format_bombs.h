#ifndef VELMAR_TESTS_FORMAT_BOMBS_H
#define VELMAR_TESTS_FORMAT_BOMBS_H

#include <cstdint>
#include <string>

// Headers of TIFF and WebP files that promise width x height pixels with
// (almost) nothing behind them, as png_bomb.h does for PNG.

// A little-endian TIFF of one 8-bit grey strip of the given size, with 64
// bytes of pixel data whatever the size says.
inline std::string tiff_bomb(std::uint32_t width, std::uint32_t height)
{
    auto le16 = [](std::uint32_t v) { return std::string{char(v), char(v >> 8)}; };
    auto le32 = [](std::uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
    // tag, type (3 short, 4 long), one value
    auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t value) {
        return le16(tag) + le16(type) + le32(1) + (type == 3 ? le16(value) + le16(0) : le32(value));
    };
    const std::uint32_t data = 8 + 2 + 9 * 12 + 4;
    return std::string("II*\0", 4) + le32(8) + le16(9) + entry(256, 4, width) + entry(257, 4, height) +
           entry(258, 3, 8) + entry(259, 3, 1) + entry(262, 3, 1) + entry(273, 4, data) + entry(277, 3, 1) +
           entry(278, 4, height) + entry(279, 4, 64) + le32(0) + std::string(64, 'x');
}

// A lossless WebP header of the given size (at most 16384 x 16384), with no
// image data behind it.
inline std::string webp_bomb(std::uint32_t width, std::uint32_t height)
{
    auto le32 = [](std::uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
    const std::string chunk = "VP8L" + le32(5 + 32) + "\x2f" + le32((width - 1) | (height - 1) << 14) +
                              std::string(32, '\0');
    return "RIFF" + le32(static_cast<std::uint32_t>(4 + chunk.size())) + "WEBP" + chunk;
}

#endif
