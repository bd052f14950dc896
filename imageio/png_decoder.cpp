/*
 * Decodes a PNG through libpng into 8-bit rows for an image_sink. decode_png sets up a png_reader,
 * whose callbacks feed libpng from the image_file and turn errors into a longjmp back to
 * decode_png, which throws the kept message. Transformations are requested first, then the
 * resulting layout is checked and the sink started. Rows are read one at a time, or all at once
 * for an interlaced image; single-channel rows go out as grey and the others through to_rgb.
 */
#include "png_decoder.h"

#include "alpha_over_black.h"

#include <csetjmp>
#include <string>
#include <vector>

#include <png.h>

#include <dlib/image_loader/image_loader.h>

namespace velmar {

namespace {

// libpng's state for one file. Errors leave through longjmp to the decoder,
// with their text kept in `message`.
struct png_reader {
    png_structp png = nullptr;
    png_infop info = nullptr;
    image_file* in = nullptr;
    std::string message;

    explicit png_reader(image_file& file) : in(&file)
    {
        // `this` is registered as the error pointer here and as the read pointer below; the static
        // callbacks get back to the reader through them.
        png = png_create_read_struct(PNG_LIBPNG_VER_STRING, this, on_error, on_warning);
        if (png)
            info = png_create_info_struct(png);
        if (!png || !info)
            throw dlib::image_load_error("PNG: out of memory");
        png_set_read_fn(png, this, on_read);
    }
    ~png_reader() { png_destroy_read_struct(&png, &info, nullptr); }
    // libpng keeps the reader's address, and a copy would destroy the same structures a second
    // time.
    png_reader(const png_reader&) = delete;
    png_reader& operator=(const png_reader&) = delete;

    static void on_error(png_structp png, png_const_charp text)
    {
        auto* self = static_cast<png_reader*>(png_get_error_ptr(png));
        // A message already set by on_read is kept, because it tells more than the text given to
        // png_error.
        if (self->message.empty())
            self->message = std::string("damaged PNG: ") + text;
        png_longjmp(png, 1);
    }
    // Warnings are dropped and decoding goes on; only errors refuse the file.
    static void on_warning(png_structp, png_const_charp) {}

    static void on_read(png_structp png, png_bytep data, png_size_t size)
    {
        auto* self = static_cast<png_reader*>(png_get_io_ptr(png));
        std::streamsize got = 0;
        try {
            got = self->in->sgetn(reinterpret_cast<char*>(data), static_cast<std::streamsize>(size));
        } catch (const std::exception& e) {
            self->message = e.what();
        }
        // libpng expects exactly `size` bytes or an error, so a short read is a failure even when
        // some bytes came.
        if (got != static_cast<std::streamsize>(size)) {
            if (self->message.empty())
                self->message = "damaged PNG: " + ends_early_message();
            // Called after the catch block has ended, since png_error jumps away and would leave
            // the caught exception unreleased.
            png_error(png, "read");
        }
    }
};

// Lays `pixels` (width pixels of `channels` 8-bit samples, the last one
// alpha when channels is 2 or 4) over black into `rgb` (width triples).
void to_rgb(const unsigned char* pixels, int channels, long width, unsigned char* rgb)
{
    for (long c = 0; c < width; ++c) {
        const unsigned char* p = pixels + c * channels;
        unsigned char* q = rgb + 3 * c;
        switch (channels) {
        case 1: q[0] = q[1] = q[2] = p[0]; break;
        case 2: {
            // `over` starts black and assign_pixel blends the grey value into it by its alpha, so
            // the result follows dlib's own rule.
            dlib::rgb_pixel over(0, 0, 0);
            dlib::assign_pixel(over, dlib::rgb_alpha_pixel(p[0], p[0], p[0], p[1]));
            q[0] = over.red; q[1] = over.green; q[2] = over.blue;
            break;
        }
        case 3: q[0] = p[0]; q[1] = p[1]; q[2] = p[2]; break;
        default: rgba_over_black(p, 1, q); break;
        }
    }
}

}  // namespace

void decode_png(image_file& in, image_sink& out)
{
    png_reader reader(in);
    // Everything that owns memory lives outside the setjmp scope, so a
    // longjmp from libpng skips no destructor.
    std::vector<unsigned char> samples, rgb;
    long width = 0, height = 0;
    int channels = 0, passes = 1;

    // Errors in the libpng calls below come back here as a nonzero return, and the exception
    // starts in this frame rather than inside libpng's C code.
    if (setjmp(png_jmpbuf(reader.png)))
        throw dlib::image_load_error(reader.message);

    png_read_info(reader.png, reader.info);
    width = static_cast<long>(png_get_image_width(reader.png, reader.info));
    height = static_cast<long>(png_get_image_height(reader.png, reader.info));

    png_set_expand(reader.png);  // palette to RGB, grey below 8 bits to 8, tRNS to alpha
    png_set_scale_16(reader.png);
    passes = png_set_interlace_handling(reader.png);
    // Makes the requested transformations take effect, so it must follow them and precede the
    // channel and depth queries. A palette image with transparency, for instance, then reports 4
    // channels instead of 1.
    png_read_update_info(reader.png, reader.info);
    channels = png_get_channels(reader.png, reader.info);
    if (channels < 1 || channels > 4 || png_get_bit_depth(reader.png, reader.info) != 8)
        throw dlib::image_load_error("PNG: unsupported pixel layout");

    // Called before the row buffers are sized, so a sink that refuses the size by throwing costs
    // no pixel memory.
    out.start(width, height);
    const std::size_t row_bytes = static_cast<std::size_t>(width) * channels;
    rgb.resize(static_cast<std::size_t>(width) * 3);
    // Grey with alpha has two channels and therefore goes out as RGB.
    const bool grey = channels == 1;
    if (passes > 1) {
        // An interlaced image is complete only after its last pass.
        samples.resize(row_bytes * static_cast<std::size_t>(height));
        // Each pass adds only some of the pixels, so rows must keep what earlier passes wrote. A
        // 1000 x 800 RGB image thus holds 2400000 bytes here, against 3000 when it is not
        // interlaced.
        for (int pass = 0; pass < passes; ++pass)
            for (long r = 0; r < height; ++r)
                png_read_row(reader.png, &samples[row_bytes * r], nullptr);
    } else {
        samples.resize(row_bytes);
    }
    for (long r = 0; r < height; ++r) {
        unsigned char* row = samples.data();
        if (passes > 1)
            row += row_bytes * r;
        else
            png_read_row(reader.png, row, nullptr);
        if (grey) {
            out.grey_row(r, row);
        } else {
            to_rgb(row, channels, width, rgb.data());
            out.rgb_row(r, rgb.data());
        }
    }
    // Reads the chunks after the pixels up to the end of the PNG, so a file cut there is refused
    // although the sink has all its rows.
    png_read_end(reader.png, nullptr);
}

}  // namespace velmar
