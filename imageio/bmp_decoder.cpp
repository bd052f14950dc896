/*
 * Turns a bitmap file into rows of red-green-blue triples for a sink. decode_bmp reads the header
 * through a bmp_reader, which only moves forward and counts bytes, and gathers what it learns in a
 * bmp_layout. It then skips to the pixel data, starts the sink and hands over to one of two body
 * decoders. Uncompressed rows are sent one at a time, while run-length data is painted into a
 * whole image first. Both send rows through row_writer, which turns file order into top-down
 * numbering. Since nothing can be read twice, the reads must follow the order of the fields in the
 * file.
 */
#include "bmp_decoder.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <dlib/image_loader/image_loader.h>

namespace velmar {

namespace {

[[noreturn]] void refuse(const std::string& reason)
{
    throw dlib::image_load_error("BMP: " + reason);
}

// Reads the file in order, counting the bytes consumed.
class bmp_reader {
public:
    explicit bmp_reader(image_file& in) : in_(in) {}

    // The other reads of the class go through here, which keeps position_ equal to the bytes
    // consumed. A short read throws before the count moves.
    void read(unsigned char* data, std::size_t size)
    {
        if (in_.sgetn(reinterpret_cast<char*>(data), static_cast<std::streamsize>(size)) !=
            static_cast<std::streamsize>(size))
            throw dlib::image_load_error("damaged BMP: " + ends_early_message());
        position_ += size;
    }
    // Little-endian whatever the host's order: 28 00 00 00 gives 40. The top byte is cast before
    // its shift because, as a signed int, 0x80 or more would not fit.
    std::uint32_t u32()
    {
        unsigned char b[4];
        read(b, 4);
        return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
    }
    std::uint16_t u16()
    {
        unsigned char b[2];
        read(b, 2);
        return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
    }
    unsigned char byte()
    {
        unsigned char b;
        read(&b, 1);
        return b;
    }
    // Skips forward to `offset` from the start of the file.
    void skip_to(std::uint64_t offset)
    {
        // The reader cannot go back, so an offset already passed, such as 0, is refused. An offset
        // equal to the position reads nothing.
        if (offset < position_)
            refuse("pixel data overlaps the header");
        unsigned char scratch[4096];
        // Skipping 5000 bytes takes reads of 4096 and 904. An offset past the end of the file ends
        // in the throw of read.
        while (position_ < offset)
            read(scratch, static_cast<std::size_t>(std::min<std::uint64_t>(sizeof scratch, offset - position_)));
    }
    std::uint64_t position() const { return position_; }

private:
    image_file& in_;
    std::uint64_t position_ = 0;
};

enum : std::uint32_t { bi_rgb = 0, bi_rle8 = 1, bi_rle4 = 2, bi_bitfields = 3, bi_alphabitfields = 6 };

// One colour channel of a bit-field pixel: its mask, shift and width.
struct channel {
    std::uint32_t mask = 0;
    int shift = 0;
    int bits = 0;

    explicit channel(std::uint32_t m = 0) : mask(m)
    {
        if (!mask)
            return;
        // Ends because the mask is not zero here: 0x03e0 gives shift 5, and the next loop counts 5
        // bits.
        while (!((mask >> shift) & 1u))
            ++shift;
        // The bound is tested first because shifting a 32-bit value by 32 is undefined; a mask
        // that reaches bit 31, such as 0xff000000, stops there.
        while (bits + shift < 32 && ((mask >> (shift + bits)) & 1u))
            ++bits;
    }
    // Brings the channel to 0..255. Wide channels keep their top eight bits; narrow ones are
    // stretched with rounding, so that all ones give 255. Five bits holding 16 give (16 * 255 +
    // 15) / 31 = 132.
    unsigned char of(std::uint32_t pixel) const
    {
        if (!mask)
            return 0;
        const std::uint32_t value = (pixel & mask) >> shift;
        if (bits >= 8)
            return static_cast<unsigned char>(value >> (bits - 8));
        const std::uint32_t top = (1u << bits) - 1;
        return static_cast<unsigned char>((value * 255 + top / 2) / top);
    }
};

// What the body decoders need from the header. height is positive by the time they run, with the
// row order kept in top_down; masks are used for 16 and 32 bits, and palette stays empty above 8
// bits and may hold fewer than 1 << bits entries.
struct bmp_layout {
    long width = 0, height = 0;
    bool top_down = false;
    int bits = 0;
    std::uint32_t compression = bi_rgb;
    std::array<channel, 3> masks;  // red, green, blue
    std::vector<std::array<unsigned char, 3>> palette;  // red, green, blue
};

// Stores rows into the sink, in file order (bottom-up unless top_down).
class row_writer {
public:
    row_writer(const bmp_layout& layout, image_sink& out) : layout_(layout), out_(out) {}
    void put(long file_row, const unsigned char* rgb)
    {
        // In a bottom-up image of 10 rows, file row 0 goes out as row 9 and file row 9 as row 0.
        out_.rgb_row(layout_.top_down ? file_row : layout_.height - 1 - file_row, rgb);
    }

private:
    const bmp_layout& layout_;
    image_sink& out_;
};

void decode_uncompressed(bmp_reader& in, const bmp_layout& layout, image_sink& out)
{
    // Rows fill whole 32-bit words: 5 pixels of 24 bits are 120 bits, so (120 + 31) / 32 * 4 = 16
    // bytes, one of them padding. The sum is done in 64 bits because 32 bits times a large width
    // overflows 32.
    const std::uint64_t stride = (static_cast<std::uint64_t>(layout.bits) * layout.width + 31) / 32 * 4;
    std::vector<unsigned char> row(static_cast<std::size_t>(stride));
    std::vector<unsigned char> rgb(static_cast<std::size_t>(layout.width) * 3);
    row_writer writer(layout, out);
    const std::size_t colours = layout.palette.size();
    for (long r = 0; r < layout.height; ++r) {
        in.read(row.data(), row.size());
        for (long c = 0; c < layout.width; ++c) {
            unsigned char* q = &rgb[3 * c];
            if (layout.bits <= 8) {
                const long bit = c * layout.bits;
                // The leftmost pixel sits in the highest bits. At 4 bits, pixel 3 starts at bit
                // 12, which is byte 1 with shift 8 - 4 - 4 = 0, the low nibble.
                const unsigned shift = 8 - layout.bits - static_cast<unsigned>(bit % 8);
                const unsigned index = (row[bit / 8] >> shift) & ((1u << layout.bits) - 1);
                // A short palette does not cover every index, so one past its end becomes black
                // instead of reading outside the vector.
                if (index < colours) {
                    q[0] = layout.palette[index][0];
                    q[1] = layout.palette[index][1];
                    q[2] = layout.palette[index][2];
                } else {
                    q[0] = q[1] = q[2] = 0;
                }
            } else if (layout.bits == 24) {
                // The file stores blue first, the sink takes red first.
                q[0] = row[3 * c + 2];
                q[1] = row[3 * c + 1];
                q[2] = row[3 * c];
            } else {
                const unsigned char* p = &row[c * (layout.bits / 8)];
                std::uint32_t pixel = p[0] | (p[1] << 8);
                if (layout.bits == 32)
                    pixel |= (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
                for (int i = 0; i < 3; ++i)
                    q[i] = layout.masks[i].of(pixel);
            }
        }
        writer.put(r, rgb.data());
    }
}

// Paints runs at a moving (row, col) position, which end-of-line and delta codes can advance
// without painting. Rows go out only after the end marker, so a body that stops before it throws
// from the reader with no row sent.
void decode_rle(bmp_reader& in, const bmp_layout& layout, image_sink& out)
{
    const bool four = layout.compression == bi_rle4;
    const long width = layout.width, height = layout.height;
    // Pixels the runs skip stay black.
    std::vector<unsigned char> rgb(static_cast<std::size_t>(width) * height * 3, 0);
    // The position itself may leave the image, as after an end-of-line code on the last row; only
    // painting in a row past the end throws.
    auto set = [&](long row, long col, unsigned index) {
        if (row >= height)
            throw dlib::image_load_error("damaged BMP: a run leaves the image");
        // Writers run their rows on into the padding; those pixels are not
        // the image's.
        if (col >= width || index >= layout.palette.size())
            return;
        unsigned char* q = &rgb[(static_cast<std::size_t>(row) * width + col) * 3];
        q[0] = layout.palette[index][0];
        q[1] = layout.palette[index][1];
        q[2] = layout.palette[index][2];
    };
    long row = 0, col = 0;  // file order: row 0 is the first stored
    for (bool end = false; !end;) {
        const unsigned count = in.byte();
        const unsigned value = in.byte();
        if (count > 0) {
            // In RLE4 the value holds two colours that alternate, high nibble first: count 3 with
            // value 0x12 paints 1, 2, 1.
            for (unsigned i = 0; i < count; ++i, ++col)
                set(row, col, four ? (i % 2 ? value & 0x0f : value >> 4) : value);
        } else if (value == 0) {
            ++row;
            col = 0;
        } else if (value == 1) {
            end = true;
        } else if (value == 2) {
            // A delta is relative to the current position, and its column byte comes before its
            // row byte.
            col += in.byte();
            row += in.byte();
        } else {
            // Here value is 3 to 255 and counts pixels stored literally, so data never needs more
            // than 255 bytes. Five RLE4 pixels take (5 + 1) / 2 = 3 bytes.
            const unsigned bytes = four ? (value + 1) / 2 : value;
            unsigned char data[256];
            in.read(data, bytes);
            for (unsigned i = 0; i < value; ++i, ++col)
                set(row, col, four ? (i % 2 ? data[i / 2] & 0x0f : data[i / 2] >> 4) : data[i]);
            // Literal pixels are padded to an even number of bytes. Without this read the filler
            // would be taken for the next count.
            if (bytes % 2)
                in.byte();
        }
    }
    row_writer writer(layout, out);
    for (long r = 0; r < height; ++r)
        writer.put(r, &rgb[static_cast<std::size_t>(r) * width * 3]);
}

}  // namespace

void decode_bmp(image_file& file, image_sink& out)
{
    bmp_reader in(file);
    unsigned char magic[2];
    in.read(magic, 2);
    if (magic[0] != 'B' || magic[1] != 'M')
        refuse("not a bitmap");
    in.u32();  // file size, often wrong
    in.u32();  // reserved
    const std::uint32_t data_offset = in.u32();

    const std::uint32_t header_size = in.u32();
    bmp_layout layout;
    // 64 bits wide so that negating INT32_MIN gives 2147483648, which the size check then refuses,
    // instead of overflowing.
    std::int64_t height = 0;
    std::uint32_t colours_used = 0;
    std::array<std::uint32_t, 3> masks{};
    // This header has 16-bit sizes and neither a compression nor a colour count, so those keep
    // their defaults: bi_rgb and a full palette.
    if (header_size == 12) {
        layout.width = static_cast<std::int16_t>(in.u16());
        height = static_cast<std::int16_t>(in.u16());
        in.u16();  // planes
        layout.bits = in.u16();
    } else if (header_size == 40 || header_size == 52 || header_size == 56 ||
               header_size == 64 || header_size == 108 || header_size == 124) {
        layout.width = static_cast<std::int32_t>(in.u32());
        height = static_cast<std::int32_t>(in.u32());
        in.u16();  // planes
        layout.bits = in.u16();
        layout.compression = in.u32();
        for (int i = 0; i < 3; ++i)
            in.u32();  // image size, resolution
        colours_used = in.u32();
        in.u32();  // important colours
        std::uint32_t read_so_far = 40;
        if (header_size >= 52) {
            for (auto& mask : masks)
                mask = in.u32();
            read_so_far = 52;
        }
        unsigned char rest[124];
        // Consumes the header's remaining fields so that the reader stands right behind it: 72
        // bytes for a 124-byte header, none for a 40-byte one.
        in.read(rest, header_size - read_so_far);
        // With a 40-byte header the masks follow it; the larger headers contain them, and they
        // have been read above.
        if (header_size == 40 &&
            (layout.compression == bi_bitfields || layout.compression == bi_alphabitfields)) {
            for (auto& mask : masks)
                mask = in.u32();
            // The alpha mask is dropped, but must be consumed to keep the position right.
            if (layout.compression == bi_alphabitfields)
                in.u32();
        }
    } else {
        refuse("unknown header of " + std::to_string(header_size) + " bytes");
    }

    // Negative heights mark top-down rows; INT32_MIN has no positive twin.
    layout.top_down = height < 0;
    if (height < 0)
        height = -height;
    if (layout.width <= 0 || height <= 0 || height > INT32_MAX)
        refuse("absurd size " + std::to_string(layout.width) + " x " +
               std::to_string(layout.top_down ? -height : height));
    layout.height = static_cast<long>(height);

    const std::uint32_t c = layout.compression;
    const int b = layout.bits;
    const bool palette_bits = b == 1 || b == 4 || b == 8;
    const bool valid = (c == bi_rgb && (palette_bits || b == 16 || b == 24 || b == 32)) ||
                       (c == bi_rle8 && b == 8) || (c == bi_rle4 && b == 4) ||
                       ((c == bi_bitfields || c == bi_alphabitfields) && (b == 16 || b == 32));
    if (!valid)
        refuse("unsupported layout: " + std::to_string(b) + " bits per pixel, compression " +
               std::to_string(c));
    // Plain 16- and 32-bit pixels get fixed masks here, so they share the bit-field path in
    // decode_uncompressed.
    if (c == bi_rgb && b == 16)
        masks = {0x7c00, 0x03e0, 0x001f};
    if (c == bi_rgb && b == 32)
        masks = {0x00ff0000, 0x0000ff00, 0x000000ff};
    for (int i = 0; i < 3; ++i)
        layout.masks[i] = channel(masks[i]);

    if (palette_bits) {
        // Entries after the 12-byte header have three bytes; the others have a fourth, which is
        // read and ignored.
        const std::size_t entry = header_size == 12 ? 3 : 4;
        // Zero stands for a full palette, and a larger count is cut to one. In an 8-bit file with
        // pixel data at 310 and the reader at 54, 256 bytes remain, so 256 entries of four bytes
        // shrink to 64.
        std::size_t count = colours_used ? colours_used : (std::size_t(1) << b);
        count = std::min(count, std::size_t(1) << b);
        // Some writers leave less room than the count says.
        if (data_offset > in.position())
            count = std::min<std::size_t>(count, (data_offset - in.position()) / entry);
        layout.palette.resize(count);
        for (auto& colour : layout.palette) {
            unsigned char bgr[4];
            in.read(bgr, entry);
            colour = {bgr[2], bgr[1], bgr[0]};
        }
    }
    in.skip_to(data_offset);

    // Reached only when the header is accepted and the reader stands on the first pixel byte, so a
    // refused file never starts the sink.
    out.start(layout.width, layout.height);
    if (c == bi_rle8 || c == bi_rle4)
        decode_rle(in, layout, out);
    else
        decode_uncompressed(in, layout, out);
}

}  // namespace velmar
