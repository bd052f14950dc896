/*
 * Decodes dlib's own DNG files and hands them to a sink as red-green-blue rows. decode_dng checks
 * the header, starts the sink, and picks for each pixel type a predictor, a way to add the coded
 * differences and a conversion to RGB. Float grey has a body layout of its own, read by
 * decode_float; the other types go through decode_and_send, which takes its bytes from
 * dng_symbols. An image is decoded whole and its end bytes are checked before its first row is
 * sent, so a body that fails has sent no rows, though the sink has been started.
 */
#include "dng_decoder.h"

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include <dlib/array2d.h>
#include <dlib/entropy_decoder.h>
#include <dlib/entropy_decoder_model.h>
#include <dlib/float_details.h>
#include <dlib/image_loader/image_loader.h>
#include <dlib/serialize.h>

#include "dng_symbols.h"

namespace velmar {

namespace {

namespace dng = dlib::dng_helpers_namespace;

// Bytes of zeros the entropy decoder may ask for past the end of a whole
// file; a cut file asks for more (without end, before this limit).
constexpr unsigned reads_past_end_allowed = 0;

std::string damaged(const std::string& what)
{
    return "damaged DNG: " + what;
}

// The four end bytes every body closes with.
template <typename next_symbol>
void check_end(next_symbol next)
{
    // A body decoded out of step is unlikely to end in exactly these bytes, so this catches damage
    // that the symbols did not reveal. Both kinds of body share the check by passing in their own
    // way to get a symbol.
    for (int i = 0; i < 4; ++i)
        if (next() != dng::dng_magic_byte)
            throw dlib::image_load_error(damaged("the end check fails"));
}

// Decodes a predicted image: each pixel is its predictor's guess plus one
// coded difference per channel (`add` adds them), rows top to bottom.
template <typename pixel, typename predictor, typename add_differences>
void decode_predicted(dng_symbols& symbols, dlib::array2d<pixel>& image, predictor predict,
                      add_differences add)
{
    // The order matters: the predictor looks at neighbours above and to the left, so each pixel
    // must be stored before the next one is predicted.
    for (long r = 0; r < image.nr(); ++r)
        for (long c = 0; c < image.nc(); ++c) {
            pixel p = predict(image, r, c);
            // Differences wrap at the width of the channel: with 8 bits, a guess of 250 and a
            // coded 10 give 4, so a step of -246 still fits in one byte.
            add(p, symbols);
            image[r][c] = p;
        }
    check_end([&] { return symbols.next(); });
}

// Reads the compressed exponents of a float image: a length and the bytes.
// The buffer grows with the bytes actually read, so a damaged length cannot
// make it allocate more than the file holds.
std::vector<char> read_exponent_bytes(std::istream& in)
{
    unsigned long size = 0;
    try {
        dlib::deserialize(size, in);
    } catch (const dlib::serialization_error&) {
        // dlib's serialization error is turned into the error that callers of the decoder expect.
        throw dlib::image_load_error(damaged(ends_early_message()));
    }
    std::vector<char> bytes;
    constexpr unsigned long chunk = 1 << 16;
    while (bytes.size() < size) {
        const std::size_t at = bytes.size();
        // At most 65536 bytes a turn: a length of 100000 is read as 65536 and then 34464.
        const std::size_t want = static_cast<std::size_t>(std::min<unsigned long>(chunk, size - at));
        bytes.resize(at + want);
        in.read(&bytes[at], static_cast<std::streamsize>(want));
        if (static_cast<std::size_t>(in.gcount()) != want)
            throw dlib::image_load_error(damaged(ends_early_message()));
    }
    return bytes;
}

// Float grey: every pixel's mantissa, then the exponents, entropy coded;
// both as differences from the previous pixel.
void decode_float(std::istream& in, dlib::array2d<float>& image)
{
    // The file holds all mantissas before the first exponent, so they are kept here until the
    // exponents arrive to be paired with them.
    std::vector<dlib::int64> mantissas(static_cast<std::size_t>(image.size()));
    try {
        for (auto& m : mantissas)
            dlib::deserialize(m, in);
    } catch (const dlib::serialization_error&) {
        throw dlib::image_load_error(damaged(ends_early_message()));
    }
    std::vector<char> exponent_bytes = read_exponent_bytes(in);
    // The stream reads from exponent_bytes, the decoder from the stream and the model from the
    // decoder, so all of them must live until check_end is done.
    dlib::vectorstream exponents(exponent_bytes);
    dlib::entropy_decoder::kernel_2a decoder;
    decoder.set_stream(exponents);
    dlib::entropy_decoder_model<256, dlib::entropy_decoder::kernel_2a>::kernel_4a model(decoder);
    auto next = [&] {
        unsigned long symbol = 0;
        model.decode(symbol);
        return symbol;
    };

    std::uint64_t mantissa = 0;  // unsigned: a damaged file's sums wrap instead of overflowing
    std::int16_t exponent = 0;
    std::size_t i = 0;
    for (long r = 0; r < image.nr(); ++r)
        for (long c = 0; c < image.nc(); ++c) {
            // Each exponent difference is two symbols, low byte first, the reverse of 16-bit grey:
            // low 0xfe and high 0xff make -2. Both are read in separate statements to fix their
            // order.
            const unsigned long low = next();
            const unsigned long high = next();
            // Mantissa and exponent are running sums across the whole image; they are not reset at
            // the start of a row.
            mantissa += static_cast<std::uint64_t>(mantissas[i++]);
            exponent = static_cast<std::int16_t>(exponent + static_cast<std::int16_t>((high << 8) | low));
            // The value is the mantissa times two to the power of the exponent: 3 and -1 give 1.5.
            const double value = dlib::float_details(static_cast<dlib::int64>(mantissa), exponent);
            image[r][c] = static_cast<float>(value);
        }
    check_end(next);
}

// Sends an image to `out` row by row as red-green-blue triples.
template <typename pixel, typename to_rgb>
void send(const dlib::array2d<pixel>& image, image_sink& out, to_rgb convert)
{
    // One buffer is refilled for each row, so a sink that needs a row later must copy it.
    std::vector<unsigned char> rgb(static_cast<std::size_t>(image.nc()) * 3);
    for (long r = 0; r < image.nr(); ++r) {
        for (long c = 0; c < image.nc(); ++c)
            convert(image[r][c], &rgb[3 * c]);
        out.rgb_row(r, rgb.data());
    }
}

void put(const dlib::rgb_pixel& p, unsigned char* q)
{
    q[0] = p.red;
    q[1] = p.green;
    q[2] = p.blue;
}

void put_grey(unsigned char v, unsigned char* q)
{
    q[0] = q[1] = q[2] = v;
}

template <typename pixel, typename predictor, typename add_differences, typename to_rgb>
void decode_and_send(std::istream& in, long width, long height, image_sink& out, predictor predict,
                     add_differences add, to_rgb convert)
{
    // array2d takes rows first, hence height before width.
    dlib::array2d<pixel> image(height, width);
    // Must be made only once the header has been read, since decoding starts where the stream
    // stands.
    dng_symbols symbols(in);
    decode_predicted(symbols, image, predict, add);
    send(image, out, convert);
}

}  // namespace

void decode_dng(image_file& file, image_sink& out)
{
    std::istream in(&file);
    // Set before the first read, so that the limit holds for the header as well as the body.
    file.limit_reads_past_end(reads_past_end_allowed);
    unsigned long version = 0, type = 0;
    long width = 0, height = 0;
    {
        char magic[3] = {};
        in.read(magic, 3);
        // The count is tested too, so a file shorter than three bytes is refused here.
        if (in.gcount() != 3 || magic[0] != 'D' || magic[1] != 'N' || magic[2] != 'G')
            throw dlib::image_load_error("DNG: not a dlib DNG file");
        try {
            dlib::deserialize(version, in);
            dlib::deserialize(type, in);
            dlib::deserialize(width, in);
            dlib::deserialize(height, in);
        } catch (const dlib::serialization_error&) {
            throw dlib::image_load_error(damaged(ends_early_message()));
        }
    }
    if (version != 1)
        throw dlib::image_load_error("DNG: unknown version " + std::to_string(version));
    // The switch below has no default; this range check keeps unknown types from passing through
    // it with a started sink and no rows.
    if (type < dng::grayscale || type > dng::grayscale_float)
        throw dlib::image_load_error(damaged("unknown pixel type " + std::to_string(type)));
    if (width <= 0 || height <= 0)
        throw dlib::image_load_error("DNG: absurd size " + std::to_string(width) + " x " +
                                     std::to_string(height));

    // Comes before the body is decoded, so a damaged body throws after the sink has been started.
    out.start(width, height);
    auto symbol = [](dng_symbols& s) { return s.next(); };
    switch (type) {
    case dng::grayscale:
        decode_and_send<unsigned char>(
            in, width, height, out,
            [](const auto& img, long r, long c) { return dng::predictor_grayscale(img, r, c); },
            [&](unsigned char& p, dng_symbols& s) { p = static_cast<unsigned char>(p + symbol(s)); },
            put_grey);
        break;
    case dng::grayscale_16bit:
        decode_and_send<std::uint16_t>(
            in, width, height, out,
            [](const auto& img, long r, long c) { return dng::predictor_grayscale_16(img, r, c); },
            [&](std::uint16_t& p, dng_symbols& s) {
                // The high byte is stored first. Two statements are needed because calls inside
                // one expression could run in either order and swap the bytes.
                const unsigned high = symbol(s);
                const unsigned low = symbol(s);
                p = static_cast<std::uint16_t>(p + ((high << 8) | low));
            },
            [](std::uint16_t v, unsigned char* q) {
                // Scales with rounding to the nearest: 65535 gives 255, 128 gives 65407 / 65535 =
                // 0 and 129 gives 65662 / 65535 = 1.
                put_grey(static_cast<unsigned char>((v * 255u + 32767u) / 65535u), q);
            });
        break;
    case dng::grayscale_float: {
        dlib::array2d<float> image(height, width);
        decode_float(in, image);
        send(image, out, [](float v, unsigned char* q) {
            unsigned char grey = 0;
            // Only NaN differs from itself. Other values are clipped by dlib's conversion: 300
            // becomes 255 and -5 becomes 0.
            if (v == v)  // NaN stays black
                dlib::assign_pixel(grey, v);
            put_grey(grey, q);
        });
        break;
    }
    case dng::rgb:
    case dng::rgb_paeth: {
        // The two types differ only in their predictor. It must be the one the file was saved
        // with, or the wrong guesses would carry on into later pixels.
        const bool paeth = type == dng::rgb_paeth;
        decode_and_send<dlib::rgb_pixel>(
            in, width, height, out,
            [paeth](const auto& img, long r, long c) {
                return paeth ? dng::predictor_rgb_paeth(img, r, c) : dng::predictor_rgb(img, r, c);
            },
            [&](dlib::rgb_pixel& p, dng_symbols& s) {
                // One symbol per channel, in the order red, green, blue; reordering these lines
                // would swap the colours' differences.
                p.red = static_cast<unsigned char>(p.red + symbol(s));
                p.green = static_cast<unsigned char>(p.green + symbol(s));
                p.blue = static_cast<unsigned char>(p.blue + symbol(s));
            },
            put);
        break;
    }
    case dng::rgb_alpha:
    case dng::rgb_alpha_paeth: {
        const bool paeth = type == dng::rgb_alpha_paeth;
        decode_and_send<dlib::rgb_alpha_pixel>(
            in, width, height, out,
            [paeth](const auto& img, long r, long c) {
                return paeth ? dng::predictor_rgb_alpha_paeth(img, r, c)
                             : dng::predictor_rgb_alpha(img, r, c);
            },
            [&](dlib::rgb_alpha_pixel& p, dng_symbols& s) {
                p.red = static_cast<unsigned char>(p.red + symbol(s));
                p.green = static_cast<unsigned char>(p.green + symbol(s));
                p.blue = static_cast<unsigned char>(p.blue + symbol(s));
                // Alpha is the fourth symbol of each pixel and must be read even though the sink
                // gets no alpha, or the next pixel would start one symbol early.
                p.alpha = static_cast<unsigned char>(p.alpha + symbol(s));
            },
            [](const dlib::rgb_alpha_pixel& p, unsigned char* q) {
                // Blending waits until the whole image is decoded, because the predictor needs the
                // stored colours and alpha. Alpha 0 comes out black, 255 leaves the colour as it
                // is.
                dlib::rgb_pixel over(0, 0, 0);
                dlib::assign_pixel(over, p);
                put(over, q);
            });
        break;
    }
    case dng::hsi:
        decode_and_send<dlib::hsi_pixel>(
            in, width, height, out,
            [](const auto& img, long r, long c) { return dng::predictor_hsi(img, r, c); },
            [&](dlib::hsi_pixel& p, dng_symbols& s) {
                p.h = static_cast<unsigned char>(p.h + symbol(s));
                p.s = static_cast<unsigned char>(p.s + symbol(s));
                p.i = static_cast<unsigned char>(p.i + symbol(s));
            },
            [](const dlib::hsi_pixel& p, unsigned char* q) {
                // The differences apply to hue, saturation and intensity, so the conversion to RGB
                // can only follow the decoding.
                dlib::rgb_pixel rgb;
                dlib::assign_pixel(rgb, p);
                put(rgb, q);
            });
        break;
    }
}

}  // namespace velmar
