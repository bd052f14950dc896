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

// A HEIF whose primary image is a grid of columns x rows tiles (2 x 2 unless
// given; each at most 256), all the single image of `single` (a HEIF of one
// coded image, as heif-enc writes it, tile_width x tile_height pixels), that
// claims a width x height picture (at most 65535 on a side). Empty when
// `single` lacks its "hvcC" or "mdat" box.
inline std::string heif_grid(const std::string& single, std::uint32_t tile_width, std::uint32_t tile_height,
                             std::uint32_t width, std::uint32_t height, std::uint32_t columns = 2,
                             std::uint32_t rows = 2)
{
    const auto u16 = [](std::uint32_t v) { return std::string{char(v >> 8), char(v)}; };
    const auto u32 = [&](std::uint32_t v) { return u16(v >> 16) + u16(v & 0xffff); };
    const auto box = [&](const std::string& type, const std::string& body) {
        return u32(static_cast<std::uint32_t>(8 + body.size())) + type + body;
    };
    const auto full = [&](const std::string& type, int version, const std::string& body) {
        return box(type, std::string{char(version), 0, 0, 0} + body);
    };
    // A box of `single` with its header, by type: the first one found.
    const auto found = [&](const std::string& type) {
        const std::size_t at = single.find(type);
        if (at == std::string::npos || at < 4)
            return std::string();
        const std::size_t size = static_cast<unsigned char>(single[at - 4]) << 24 |
                                 static_cast<unsigned char>(single[at - 3]) << 16 |
                                 static_cast<unsigned char>(single[at - 2]) << 8 |
                                 static_cast<unsigned char>(single[at - 1]);
        return size >= 8 && at - 4 + size <= single.size() ? single.substr(at - 4, size) : std::string();
    };
    const std::string hvcc = found("hvcC"), mdat = found("mdat");
    if (hvcc.empty() || mdat.empty())
        return {};
    const std::string tile_data = mdat.substr(8);
    const std::string ftyp = box("ftyp", std::string("heic") + u32(0) + "mif1heic");
    // Version 0, sizes of 16 bits.
    const std::string descriptor = std::string{0, 0, char(rows - 1), char(columns - 1)} + u16(width) + u16(height);
    std::string tile_ids;
    for (std::uint32_t i = 0; i < columns * rows; ++i)
        tile_ids += u16(1);
    const auto meta_with = [&](std::uint32_t tile_offset) {
        const std::string hdlr = full("hdlr", 0, u32(0) + "pict" + u32(0) + u32(0) + u32(0) + std::string(1, '\0'));
        const std::string pitm = full("pitm", 0, u16(2));
        // Version 1: offsets and lengths of 4 bytes, the grid's data in idat.
        const std::string iloc = full("iloc", 1, std::string{0x44, 0x00} + u16(2) +
                                                     u16(1) + u16(0) + u16(0) + u16(1) + u32(tile_offset) +
                                                     u32(static_cast<std::uint32_t>(tile_data.size())) +
                                                     u16(2) + u16(1) + u16(0) + u16(1) + u32(0) +
                                                     u32(static_cast<std::uint32_t>(descriptor.size())));
        const std::string iinf = full("iinf", 0, u16(2) + full("infe", 2, u16(1) + u16(0) + "hvc1" + std::string(1, '\0')) +
                                                     full("infe", 2, u16(2) + u16(0) + "grid" + std::string(1, '\0')));
        const std::string iref = full("iref", 0, box("dimg", u16(2) + u16(columns * rows) + tile_ids));
        const std::string ipco = box("ipco", hvcc + full("ispe", 0, u32(tile_width) + u32(tile_height)) +
                                                 full("ispe", 0, u32(width) + u32(height)));
        const std::string ipma = full("ipma", 0, u32(2) + u16(1) + std::string{2, char(0x81), 0x02} +
                                                     u16(2) + std::string{1, 0x03});
        return full("meta", 0, hdlr + pitm + iloc + iinf + iref + box("iprp", ipco + ipma) + box("idat", descriptor));
    };
    const std::size_t meta_size = meta_with(0).size();
    const std::string meta = meta_with(static_cast<std::uint32_t>(ftyp.size() + meta_size + 8));
    return ftyp + meta + box("mdat", tile_data);
}

#endif
