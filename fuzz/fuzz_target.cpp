/*
 * Runs one fuzz input through a decoder, turns a broken promise into an abort, and makes the seeds
 * that runs start from. run_one_input writes the bytes to a reused memory file, lets the decoder
 * fill a checking_sink, then compares the sink's size with the one a header reader took from the
 * same raw bytes. The sink checks rows while decoding goes on; completeness and size are checked
 * after the decoder returns. All inputs share the one memory file, so each call of hold_input
 * replaces the bytes behind earlier paths, and inputs must run one at a time.
 */
#include "fuzz_target.h"

#include "dataset/descriptor_file.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include <sys/mman.h>
#include <unistd.h>

#include <dlib/image_io.h>
#include <dlib/image_transforms/assign_image.h>
#include <dlib/serialize.h>

#include <tiffio.h>
#include <webp/encode.h>

#include "imageio/load_image.h"
#include "tests/support/raw_writer.h"

namespace velmar::fuzz {

// Aborts instead of throwing, so no catch block in a decoder or in run_one_input can swallow the
// report. The flush comes first because abort need not flush stdio.
void finding(const std::string& what)
{
    std::fprintf(stderr, "FINDING: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

namespace {

// An input's bytes as a file the decoders can open: an anonymous memory file
// named through /proc/self/fd.
class memory_file {
public:
    // MFD_CLOEXEC keeps the descriptor out of programs started from this process. When the
    // constructor throws, the destructor does not run, so a descriptor of -1 is never closed.
    memory_file() : fd_(::memfd_create("velmar-fuzz-input", MFD_CLOEXEC))
    {
        if (fd_ < 0)
            throw std::runtime_error("memfd_create failed");
    }
    ~memory_file() { ::close(fd_); }
    // The object owns its descriptor; a copy would close the same number a second time.
    memory_file(const memory_file&) = delete;
    memory_file& operator=(const memory_file&) = delete;

    std::string hold(const std::uint8_t* data, std::size_t size)
    {
        // Truncating first drops the tail of a longer earlier input: 40 bytes written over 100
        // would otherwise leave 60 stale ones. pwrite at offset 0 does not depend on the file
        // position, and a short write counts as a failure. An empty input passes, since 0 bytes
        // written equals its size.
        if (::ftruncate(fd_, 0) != 0 || ::pwrite(fd_, data, size, 0) != static_cast<ssize_t>(size))
            throw std::runtime_error("cannot write the input");
        return "/proc/self/fd/" + std::to_string(fd_);
    }

private:
    int fd_;
};

// Takes the rows a decoder gives and checks them against the size it
// announced: every row once, within the size; every byte of a row is read.
class checking_sink : public image_sink {
public:
    void start(long width, long height) override
    {
        // A second start is the decoder's error and aborts, while a size beyond the limits below
        // is a property of the input and is refused with image_load_error, which run_one_input
        // accepts as an outcome.
        if (started_)
            finding("start called twice");
        started_ = true;
        if (width <= 0 || height <= 0 || width > max_image_side || height > max_image_side)
            throw dlib::image_load_error("absurd size");
        // Both sides are bounded before they are multiplied. A 2048 x 2048 image has exactly
        // 4194304 pixels and still passes; one more column is refused.
        if (width * height > max_fuzz_pixels)
            throw dlib::image_load_error("too large");
        width_ = width;
        // The announced height is kept as the length of seen_, so height() is 0 until a size has
        // been accepted and take() then finds every row out of range.
        seen_.assign(static_cast<std::size_t>(height), false);
    }
    void grey_row(long row, const unsigned char* values) override { take(row, values, width_); }
    // The last argument counts bytes, not pixels: an RGB row of width 640 has 1920 of them, a grey
    // one 640.
    void rgb_row(long row, const unsigned char* values) override { take(row, values, 3 * width_); }

    long width() const { return width_; }
    long height() const { return static_cast<long>(seen_.size()); }
    bool started() const { return started_; }
    // Also true when seen_ is empty, which is why run_one_input asks started() as well.
    bool complete() const
    {
        for (const bool s : seen_)
            if (!s)
                return false;
        return true;
    }
    unsigned checksum() const { return sum_; }

private:
    void take(long row, const unsigned char* values, long count)
    {
        // The range check must come before seen_ is indexed. Rows may arrive in any order, since
        // just their range and repetition are checked.
        if (!started_ || row < 0 || row >= height())
            finding("row " + std::to_string(row) + " outside the announced size");
        if (seen_[static_cast<std::size_t>(row)])
            finding("row " + std::to_string(row) + " given twice");
        seen_[static_cast<std::size_t>(row)] = true;
        // Touching all the bytes the width promises lets a memory checker catch a row buffer that
        // is too short. The sum gives the reads a use, and being unsigned it wraps without
        // undefined behaviour.
        for (long i = 0; i < count; ++i)
            sum_ += values[i];
    }

    bool started_ = false;
    long width_ = 0;
    std::vector<bool> seen_;
    unsigned sum_ = 0;
};

std::uint32_t be32(const std::uint8_t* p)
{
    // Each byte is widened before its shift, because a byte of 0x80 or more shifted by 24 as a
    // plain int would not fit. The bytes 00 00 02 80 give 640.
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// The result is signed because BMP heights may be negative; callers that need the unsigned value
// cast it back.
std::int32_t le32(const std::uint8_t* p)
{
    return static_cast<std::int32_t>(std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 |
                                     std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24);
}

std::uint16_t le16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

// A file that cannot be opened gives an empty string, not an error.
std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

bool png_header(const std::uint8_t* data, std::size_t size, long& width, long& height)
{
    // The 24 bytes are the 8 of the signature, 4 of chunk length, 4 of chunk type and 4 each for
    // width and height. The signature itself is not compared here.
    if (size < 24 || std::memcmp(data + 12, "IHDR", 4) != 0)
        return false;
    width = static_cast<long>(be32(data + 16));
    height = static_cast<long>(be32(data + 20));
    return true;
}

bool jpeg_header(const std::uint8_t* data, std::size_t size, long& width, long& height)
{
    // Segments from the start marker to the first frame header (SOFn).
    std::size_t at = 2;
    // Four bytes, the marker and its length, must be present before either is read. Every path
    // that stays in the loop moves forward by at least one byte, so it ends on any input.
    while (at + 4 <= size) {
        if (data[at] != 0xff)
            return false;
        const std::uint8_t marker = data[at + 1];
        // A marker may be preceded by extra 0xff fill bytes; stepping by one makes the last of
        // them the marker's own prefix.
        if (marker == 0xff) {
            ++at;
            continue;
        }
        // Markers without a length (TEM, RST0-RST7), which libjpeg passes over.
        if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7)) {
            at += 2;
            continue;
        }
        const std::size_t length = std::size_t(data[at + 2]) << 8 | data[at + 3];
        // The codes 0xc4, 0xc8 and 0xcc lie in the SOF range but are not frame headers: they stand
        // for Huffman tables, a reserved code and arithmetic coding conditions.
        const bool frame = marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 &&
                           marker != 0xcc;
        if (frame) {
            // The frame header is read as marker (2), length (2), precision (1), height (2) and
            // width (2), 9 bytes in all, with the height before the width.
            if (at + 9 > size)
                return false;
            height = long(data[at + 5]) << 8 | data[at + 6];
            width = long(data[at + 7]) << 8 | data[at + 8];
            return true;
        }
        // An end of image or a start of scan before any frame header means that no size was stated
        // ahead of the picture data.
        if (marker == 0xd9 || marker == 0xda)
            return false;
        // libjpeg passes over an application, comment or DNL segment whose
        // length is too short to count itself, reading on after the length.
        if (length < 2) {
            if ((marker >= 0xe0 && marker <= 0xef) || marker == 0xfe || marker == 0xdc) {
                at += 4;
                continue;
            }
            return false;
        }
        // The length counts its own two bytes but not the marker: a segment at 2 with length 16 is
        // followed by the next marker at 20.
        at += 2 + length;
    }
    return false;
}

bool bmp_header(const std::uint8_t* data, std::size_t size, long& width, long& height)
{
    if (size < 26 || data[0] != 'B' || data[1] != 'M')
        return false;
    // The header's own size tells the layouts apart: a 12-byte header has unsigned 16-bit sides,
    // the others are read with signed 32-bit ones.
    const std::int32_t header = le32(data + 14);
    if (header == 12) {
        width = long(data[18]) | long(data[19]) << 8;
        height = long(data[20]) | long(data[21]) << 8;
        return true;
    }
    width = le32(data + 18);
    const long h = le32(data + 22);
    // A negative height marks rows stored from the top down, so the picture's height is its
    // absolute value. Widening to a 64-bit long first lets even -2147483648 be negated.
    height = h < 0 ? -h : h;
    return true;
}

bool dng_header(const std::uint8_t* data, std::size_t size, long& width, long& height)
{
    if (size < 3 || std::memcmp(data, "DNG", 3) != 0)
        return false;
    std::istringstream in(std::string(reinterpret_cast<const char*>(data) + 3, size - 3));
    try {
        // dlib writes integers with a variable length, so version and type are read just to reach
        // the width and height behind them. If the stream ends early, width may already have been
        // set when false is returned.
        unsigned long version = 0, type = 0;
        dlib::deserialize(version, in);
        dlib::deserialize(type, in);
        dlib::deserialize(width, in);
        dlib::deserialize(height, in);
    } catch (const dlib::serialization_error&) {
        return false;
    }
    return true;
}

std::string hold_input(const std::uint8_t* data, std::size_t size)
{
    // Being static, it is made at the first call, and its path stays valid until the program ends.
    static memory_file file_of_input;  // one memory file for the whole run: libFuzzer's entry point has no state
    return file_of_input.hold(data, size);
}

bool run_one_input(decoder decode, header_reader header, const std::uint8_t* data, std::size_t size)
{
    // This stands outside the try block, so a failure to write the input is not reported as a
    // fault of the decoder.
    const std::string path = hold_input(data, size);
    checking_sink sink;
    // The file is opened inside the try block, so a refusal on opening counts like one while
    // decoding. image_load_error derives from std::exception and must be caught first, or each
    // refusal would be reported as a finding.
    try {
        image_file file(path);
        decode(file, sink);
    } catch (const dlib::image_load_error&) {
        return false;
    } catch (const std::exception& e) {
        finding(std::string("an exception other than image_load_error: ") + e.what());
    } catch (...) {
        finding("an exception that is not a std::exception");
    }
    long width = 0, height = 0;
    if (!sink.started() || !sink.complete())
        finding("decoded without delivering every row");
    // Formats without a header reader stop here, after the row checks that need no second opinion
    // on the size.
    if (!header)
        return true;
    // The reader must accept whatever the decoder accepts. A reader stricter than its decoder
    // aborts the run on valid input, so the two have to be changed together.
    if (!header(data, size, width, height))
        finding("decoded an input whose header does not read");
    if (width != sink.width() || height != sink.height())
        finding("decoded " + std::to_string(sink.width()) + " x " + std::to_string(sink.height()) +
                " where the header says " + std::to_string(width) + " x " + std::to_string(height));
    return true;
}

bool webp_header(const std::uint8_t* data, std::size_t size, long& width, long& height)
{
    // The first chunk: VP8X (canvas size), VP8L (lossless) or "VP8 " (lossy
    // key frame).
    if (size < 30 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WEBP", 4) != 0)
        return false;
    // The minimum of 30 bytes covers the fixed offsets used below: the chunk starts at byte 12,
    // its body at 20, and body[9] is byte 29.
    const std::uint8_t* chunk = data + 12;
    const std::uint8_t* body = chunk + 8;
    if (std::memcmp(chunk, "VP8X", 4) == 0) {
        // The canvas sides are 24-bit little-endian values stored less one, after four bytes of
        // flags and reserved space. The bytes 7f 02 00 are 639 and give 640.
        width = 1 + long(body[4] | body[5] << 8 | body[6] << 16);
        height = 1 + long(body[7] | body[8] << 8 | body[9] << 16);
        return true;
    }
    if (std::memcmp(chunk, "VP8L", 4) == 0) {
        // After the signature byte come 14 bits of width and 14 of height, each less one. For 5 x
        // 3 the bits are 4 + (2 << 14) = 32772, which split back into 4 and 2.
        const std::uint32_t bits = static_cast<std::uint32_t>(le32(body + 1));
        width = 1 + long(bits & 0x3fff);
        height = 1 + long(bits >> 14 & 0x3fff);
        return true;
    }
    if (std::memcmp(chunk, "VP8 ", 4) == 0) {
        // A key frame has a 3-byte tag and a 3-byte start code before its sides. The mask drops
        // the upper two bits of each, which hold a scaling hint and not size.
        width = le16(body + 6) & 0x3fff;
        height = le16(body + 8) & 0x3fff;
        return true;
    }
    // No chunk header: libwebp takes what follows "WEBP" for a bare VP8 key
    // frame (its start code after the three bytes of the frame tag) or VP8L
    // stream (its signature byte).
    if (chunk[3] == 0x9d && chunk[4] == 0x01 && chunk[5] == 0x2a) {
        width = le16(chunk + 6) & 0x3fff;
        height = le16(chunk + 8) & 0x3fff;
        return true;
    }
    if (chunk[0] == 0x2f) {
        const std::uint32_t bits = static_cast<std::uint32_t>(le32(chunk + 1));
        width = 1 + long(bits & 0x3fff);
        height = 1 + long(bits >> 14 & 0x3fff);
        return true;
    }
    return false;
}

bool tiff_header(const std::uint8_t* data, std::size_t size, long& width, long& height)
{
    // ImageWidth and ImageLength of the first directory of a classic TIFF.
    if (size < 8)
        return false;
    const bool little = data[0] == 'I' && data[1] == 'I' && data[2] == 42 && data[3] == 0;
    const bool big = data[0] == 'M' && data[1] == 'M' && data[2] == 0 && data[3] == 42;
    if (!little && !big)
        return false;
    // Both readers pick the byte order the file declares and check no bounds, so each use needs
    // its range checked beforehand.
    auto u16 = [&](std::size_t at) { return little ? le16(data + at) : std::uint16_t(data[at] << 8 | data[at + 1]); };
    auto u32 = [&](std::size_t at) {
        return little ? static_cast<std::uint32_t>(le32(data + at)) : be32(data + at);
    };
    const std::size_t directory = u32(4);
    // The first comparison keeps size - directory from wrapping around below zero; the second
    // leaves room for the entry count.
    if (directory > size || size - directory < 2)
        return false;
    const std::size_t entries = u16(directory);
    bool have_width = false, have_height = false;
    for (std::size_t i = 0; i < entries; ++i) {
        // Entries are 12 bytes each and follow the 2-byte count: with the directory at 8, they
        // start at 10, 22, 34 and so on.
        const std::size_t at = directory + 2 + 12 * i;
        if (at + 12 > size)
            return false;
        const std::uint16_t tag = u16(at), type = u16(at + 2);
        // The first entry of each tag wins: once a width or height is held, later entries with
        // that tag are skipped like unrelated ones.
        if ((tag != 256 || have_width) && (tag != 257 || have_height))
            continue;
        // The integer types libtiff takes for a size, its first entry.
        long value = -1;
        // Values of up to four bytes sit at the start of the entry's value field. A type not
        // listed leaves -1, which no accepted image can match, so run_one_input reports a decoder
        // that takes one.
        if (type == 1 || type == 6)
            value = data[at + 8];
        else if (type == 3 || type == 8)
            value = u16(at + 8);
        else if (type == 4 || type == 9)
            value = long(u32(at + 8));
        else if (type == 16 || type == 17) {
            // Eight-byte values do not fit into the entry, so its field holds their offset. The
            // low half is read, which comes first in little-endian files and four bytes later in
            // big-endian ones.
            const std::size_t where = u32(at + 8);
            if (where > size || size - where < 8)
                return false;
            value = little ? long(u32(where)) : long(u32(where + 4));
        }
        (tag == 256 ? width : height) = value;
        (tag == 256 ? have_width : have_height) = true;
    }
    return have_width && have_height;
}

std::vector<std::string> seeds_for(const std::string& format)
{
    if (format == "face_net")
        return {read_file(std::string(VELMAR_DLIB_MODELS_DIR) + "/mmod_human_face_detector.dat")};
    if (format == "yunet") {
        // The model where set-up placed it; without it, a few bytes of the
        // wire format to grow from.
        std::ifstream model(std::string(VELMAR_MODELS_DIR) + "/face_detection_yunet_2023mar.onnx", std::ios::binary);
        if (model)
            return {std::string((std::istreambuf_iterator<char>(model)), std::istreambuf_iterator<char>())};
        // The length is passed because the bytes contain zeros; without it the string would end
        // after the first three.
        return {std::string("\x08\x06\x3a\x00\x42\x04\x0a\x00\x10\x0b", 10)};
    }
    if (format == "landmarks")
        return {read_file(std::string(VELMAR_DLIB_MODELS_DIR) + "/shape_predictor_5_face_landmarks.dat")};
    if (format == "descriptor_net")
        return {read_file(std::string(VELMAR_DLIB_MODELS_DIR) + "/dlib_face_recognition_resnet_model_v1.dat")};
    if (format == "descriptor_file") {
        // Two photos' records, one of them without faces.
        described_photo photo;
        photo.key = "2048 1700000000.123456789 hog+small+people";
        photo.width = 640;
        photo.height = 480;
        photo.orientation = 1;
        // dlib rectangles include both edges, so both faces are 80 x 80. The first begins at -10
        // and covers a box that reaches past the photo's left edge.
        photo.faces = {{dlib::rectangle(-10, 20, 69, 99), 0.5, model_id::built_in},
                       {dlib::rectangle(300, 200, 379, 279), 1.25, model_id::neural}};
        for (int k = 0; k < 2; ++k) {
            face_descriptor d;
            // The remainder runs from 0 to 18, so the values stay between -0.18 and 0.18. Adding k
            // makes the two descriptors differ.
            for (std::size_t i = 0; i < d.size(); ++i)
                d[i] = static_cast<float>((static_cast<int>(i * 7 + k) % 19) - 9) / 50.0f;
            photo.descriptors.push_back(d);
        }
        // Both lists are cleared together, so the record keeps as many descriptors as faces.
        described_photo empty = photo;
        empty.faces.clear();
        empty.descriptors.clear();
        return {descriptor_file_header() + descriptor_record("photos/a.jpg", photo) +
                descriptor_record("photos/b.jpg", empty)};
    }
    // mkdtemp writes the name it chose over the X's, so the pattern must be a writable array.
    char pattern[] = "/tmp/velmar-fuzz-seeds-XXXXXX";
    if (!::mkdtemp(pattern))
        throw std::runtime_error("mkdtemp failed");
    const std::string dir = pattern;
    std::vector<std::string> seeds;
    // A fixed start makes the pictures the same in every run, so a mutation run can be repeated
    // from its seed number.
    unsigned state = 7;
    // The pictures run from 1 x 3 to 37 x 39 rows by columns. They are never square, so a decoder
    // that swaps width and height is noticed.
    for (const long side : {1L, 3L, 16L, 37L}) {
        dlib::array2d<dlib::rgb_pixel> colour(side, side + 2);
        for (long r = 0; r < colour.nr(); ++r)
            for (long c = 0; c < colour.nc(); ++c) {
                // The noise comes from the high bits, as the low bits of such a generator repeat
                // quickly. Red gets 0 to 7 on top of its slope, green none, blue is noise
                // throughout. In the tallest picture red passes 255 and wraps: 288 becomes 32.
                state = state * 1103515245u + 12345u;
                // Smooth with some noise: both kinds of coder paths.
                colour[r][c] = dlib::rgb_pixel(static_cast<unsigned char>(8 * r + (state >> 29)),
                                               static_cast<unsigned char>(5 * c), static_cast<unsigned char>(state >> 24));
            }
        dlib::array2d<unsigned char> grey;
        dlib::assign_image(grey, colour);
        dlib::array2d<dlib::rgb_alpha_pixel> alpha;
        dlib::assign_image(alpha, colour);
        const std::string file = dir + "/seed";
        // The savers write over one scratch file, so each must be followed by keep() before the
        // next one runs.
        auto keep = [&] { seeds.push_back(read_file(file)); };
        if (format == "png") {
            dlib::save_png(colour, file), keep();
            dlib::save_png(grey, file), keep();
            dlib::save_png(alpha, file), keep();
        } else if (format == "jpeg") {
            dlib::save_jpeg(colour, file, 90), keep();
            dlib::save_jpeg(grey, file, 50), keep();
        } else if (format == "bmp") {
            dlib::save_bmp(colour, file), keep();
            dlib::save_bmp(grey, file), keep();
        } else if (format == "dng") {
            // These add 16-bit, floating-point and HSI pixels to the colour, grey and alpha
            // pictures, giving six DNG seeds per size.
            dlib::array2d<std::uint16_t> deep;
            dlib::array2d<float> real;
            dlib::array2d<dlib::hsi_pixel> hsi;
            dlib::assign_image(deep, grey);
            dlib::assign_image(real, grey);
            dlib::assign_image(hsi, colour);
            dlib::save_dng(colour, file), keep();
            dlib::save_dng(grey, file), keep();
            dlib::save_dng(alpha, file), keep();
            dlib::save_dng(deep, file), keep();
            dlib::save_dng(real, file), keep();
            dlib::save_dng(hsi, file), keep();
        } else if (format == "webp") {
            const int w = static_cast<int>(colour.nc()), h = static_cast<int>(colour.nr());
            std::vector<std::uint8_t> rgb;
            // Pixels are packed row by row without padding, which is why the encoders are given a
            // stride of 3 * w.
            for (long r = 0; r < colour.nr(); ++r)
                for (long c = 0; c < colour.nc(); ++c)
                    rgb.insert(rgb.end(), {colour[r][c].red, colour[r][c].green, colour[r][c].blue});
            // Lossless coding gives a VP8L chunk and lossy coding a "VP8 " one, so the seeds reach
            // both of these branches in webp_header.
            for (const bool lossless : {true, false}) {
                std::uint8_t* coded = nullptr;
                const std::size_t bytes = lossless ? WebPEncodeLosslessRGB(rgb.data(), w, h, 3 * w, &coded)
                                                   : WebPEncodeRGB(rgb.data(), w, h, 3 * w, 80, &coded);
                seeds.emplace_back(reinterpret_cast<const char*>(coded), bytes);
                // The encoder allocated this buffer, so it is released with libwebp's own
                // function, after the seed has copied the bytes.
                WebPFree(coded);
            }
        } else if (format == "raw") {
            if (!write_bayer_dng(colour, file))
                throw std::runtime_error("cannot write a camera raw seed");
            keep();
        } else if (format == "heif" && side >= 16) {
            // libheif's own encoder, through its command-line tool.
            dlib::save_png(colour, file + ".png");
            const std::string command = "heif-enc -q 60 " + file + ".png -o " + file + ".heic >/dev/null 2>&1";
            if (std::system(command.c_str()) != 0)
                throw std::runtime_error("cannot write a HEIF seed (heif-enc)");
            // The tool's output has its own name, so keep() does not serve here. Both extra files
            // must be removed as well, since rmdir takes only an empty folder. Sides 1 and 3 are
            // passed over, which leaves two seeds.
            seeds.push_back(read_file(file + ".heic"));
            ::unlink((file + ".png").c_str());
            ::unlink((file + ".heic").c_str());
        } else if (format == "tiff") {
            // Each size is tried with both compressions, for eight seeds in all.
            for (const int compression : {COMPRESSION_NONE, COMPRESSION_LZW}) {
                TIFF* tiff = TIFFOpen(file.c_str(), "w");
                if (!tiff)
                    throw std::runtime_error("cannot write a TIFF seed");
                TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(colour.nc()));
                TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(colour.nr()));
                TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
                TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
                TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
                TIFFSetField(tiff, TIFFTAG_COMPRESSION, compression);
                TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 4);
                std::vector<std::uint8_t> row(3 * static_cast<std::size_t>(colour.nc()));
                for (long r = 0; r < colour.nr(); ++r) {
                    for (long c = 0; c < colour.nc(); ++c)
                        row[3 * c] = colour[r][c].red, row[3 * c + 1] = colour[r][c].green,
                        row[3 * c + 2] = colour[r][c].blue;
                    TIFFWriteScanline(tiff, row.data(), static_cast<std::uint32_t>(r), 0);
                }
                // Closing writes out what libtiff still holds back, so the file is read only
                // afterwards.
                TIFFClose(tiff);
                keep();
            }
        }
        ::unlink(file.c_str());
    }
    ::rmdir(dir.c_str());
    // A format name that matches no branch raises no error and gives an empty list.
    return seeds;
}

}  // namespace velmar::fuzz
