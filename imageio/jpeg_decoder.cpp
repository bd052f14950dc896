/*
 * Decodes a JPEG through libjpeg and hands its pixels to an image_sink row by row. decode_jpeg
 * sets up a jpeg_reader, whose callbacks pull bytes from the image_file into a buffer and turn
 * libjpeg's errors and warnings into a longjmp back to decode_jpeg, which throws the kept message.
 * The sink learns the size before decompression starts, so it can refuse the picture early. Grey
 * and RGB rows pass straight on, while CMYK rows go through cmyk_to_rgb first.
 */
#include "jpeg_decoder.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <string>
#include <vector>

#include <jpeglib.h>

#include <dlib/image_loader/image_loader.h>

namespace velmar {

namespace {

// libjpeg's state for one file. Errors and corrupt-data warnings leave
// through longjmp to the decoder, with their text kept in `message`.
struct jpeg_reader {
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    jpeg_source_mgr source{};
    // Filled by setjmp in decode_jpeg; a jump to it is valid only while that call is still
    // running.
    std::jmp_buf leave{};
    image_file* in = nullptr;
    std::string message;
    std::vector<unsigned char> buffer = std::vector<unsigned char>(65536);

    explicit jpeg_reader(image_file& file) : in(&file)
    {
        info.err = jpeg_std_error(&errors);
        errors.error_exit = on_error;
        errors.emit_message = on_message;
        jpeg_create_decompress(&info);
        info.client_data = this;
        // Nothing to prepare: bytes_in_buffer starts at 0, so libjpeg's first read calls on_fill.
        source.init_source = [](j_decompress_ptr) {};
        source.fill_input_buffer = on_fill;
        source.skip_input_data = on_skip;
        source.resync_to_restart = jpeg_resync_to_restart;
        source.term_source = [](j_decompress_ptr) {};
        info.src = &source;
    }
    ~jpeg_reader() { jpeg_destroy_decompress(&info); }
    // info points at errors, source and the reader itself, so a copy would still refer to the
    // first object.
    jpeg_reader(const jpeg_reader&) = delete;
    jpeg_reader& operator=(const jpeg_reader&) = delete;

    static jpeg_reader& of(j_common_ptr cinfo)
    {
        return *static_cast<jpeg_reader*>(cinfo->client_data);
    }
    // Keeps the first message and leaves; builds no temporary that the
    // jump would skip.
    [[noreturn]] static void leave_with(j_common_ptr cinfo, const char* prefix, const char* text)
    {
        jpeg_reader& self = of(cinfo);
        if (self.message.empty()) {
            self.message = prefix;
            self.message += text;
        }
        std::longjmp(self.leave, 1);
    }
    [[noreturn]] static void leave_with_libjpeg_text(j_common_ptr cinfo, const char* prefix)
    {
        char text[JMSG_LENGTH_MAX] = {};
        (*cinfo->err->format_message)(cinfo, text);
        leave_with(cinfo, prefix, text);
    }
    [[noreturn]] static void on_error(j_common_ptr cinfo)
    {
        leave_with_libjpeg_text(cinfo, "JPEG: ");
    }
    static void on_message(j_common_ptr cinfo, int level)
    {
        // libjpeg gives warnings a negative level and trace messages 0 or more; the trace messages
        // are dropped.
        if (level < 0)
            leave_with_libjpeg_text(cinfo, "damaged JPEG: ");
    }
    static boolean on_fill(j_decompress_ptr cinfo)
    {
        jpeg_reader& self = of(reinterpret_cast<j_common_ptr>(cinfo));
        std::streamsize got = 0;
        try {
            got = self.in->sgetn(reinterpret_cast<char*>(self.buffer.data()),
                                 static_cast<std::streamsize>(self.buffer.size()));
        } catch (const std::exception& e) {
            self.message = e.what();
        }
        if (got <= 0) {
            if (self.message.empty())
                self.message = "damaged JPEG: " + ends_early_message();
            // message is set by now, so the empty texts go unused. The jump comes after the catch
            // block has ended, because jumping out of it would leave the caught exception
            // unreleased.
            leave_with(reinterpret_cast<j_common_ptr>(cinfo), "", "");
        }
        self.source.next_input_byte = self.buffer.data();
        self.source.bytes_in_buffer = static_cast<std::size_t>(got);
        return TRUE;
    }
    // A skip may be longer than what is buffered, so it is taken in steps with a refill between
    // them. With 1000 bytes left and 70000 to skip, it drops 1000, then a full buffer of 65536,
    // then 3464 of the next. If the file ends on the way, on_fill leaves through the jump. Zero or
    // negative counts do nothing.
    static void on_skip(j_decompress_ptr cinfo, long bytes)
    {
        jpeg_reader& self = of(reinterpret_cast<j_common_ptr>(cinfo));
        while (bytes > 0) {
            if (self.source.bytes_in_buffer == 0)
                on_fill(cinfo);
            const long step = std::min<long>(bytes, static_cast<long>(self.source.bytes_in_buffer));
            self.source.next_input_byte += step;
            self.source.bytes_in_buffer -= static_cast<std::size_t>(step);
            bytes -= step;
        }
    }
};

// CMYK as libjpeg gives it to red, green, blue. Adobe's files store the
// inks inverted (255 = no ink).
void cmyk_to_rgb(const unsigned char* cmyk, long width, bool inverted, unsigned char* rgb)
{
    for (long c = 0; c < width; ++c) {
        const unsigned char* p = cmyk + 4 * c;
        const unsigned k = inverted ? p[3] : 255u - p[3];
        for (int i = 0; i < 3; ++i) {
            // Both forms are brought to 255 = no ink, so the product of ink and black is the light
            // left over. Adding 127 rounds the division to nearest: 200 and 128 give 25727 / 255 =
            // 100.
            const unsigned ink = inverted ? p[i] : 255u - p[i];
            rgb[3 * c + i] = static_cast<unsigned char>((ink * k + 127) / 255);
        }
    }
}

}  // namespace

void decode_jpeg(image_file& in, image_sink& out)
{
    jpeg_reader reader(in);
    // Everything that owns memory lives outside the setjmp scope, so a
    // longjmp from libjpeg skips no destructor.
    std::vector<unsigned char> samples, rgb;
    long width = 0, height = 0;

    // setjmp returns 0 when first called and 1 after leave_with jumps here. Throwing from this
    // frame keeps the exception out of libjpeg's C code and lets the reader and the vectors be
    // destroyed as usual.
    if (setjmp(reader.leave))
        throw dlib::image_load_error(reader.message);

    jpeg_read_header(&reader.info, TRUE);
    width = static_cast<long>(reader.info.image_width);
    height = static_cast<long>(reader.info.image_height);
    // Comes before jpeg_start_decompress, which for a progressive file sets aside memory for the
    // whole picture; a sink that throws here prevents that.
    out.start(width, height);

    // The output colour space has to be chosen after the header is read and before decompression
    // starts. libjpeg converts YCCK to CMYK but not to RGB, hence the separate step for four
    // components below.
    switch (reader.info.jpeg_color_space) {
    case JCS_GRAYSCALE: reader.info.out_color_space = JCS_GRAYSCALE; break;
    case JCS_CMYK:
    case JCS_YCCK: reader.info.out_color_space = JCS_CMYK; break;
    default: reader.info.out_color_space = JCS_RGB; break;
    }
    jpeg_start_decompress(&reader.info);
    const int components = reader.info.output_components;
    // No scaling is requested, so the output size must equal the size already given to the sink;
    // the row buffers below rely on it.
    if (static_cast<long>(reader.info.output_width) != width ||
        static_cast<long>(reader.info.output_height) != height ||
        (components != 1 && components != 3 && components != 4))
        throw dlib::image_load_error("JPEG: unsupported pixel layout");

    samples.resize(static_cast<std::size_t>(width) * components);
    rgb.resize(static_cast<std::size_t>(width) * 3);
    const bool inverted = reader.info.saw_Adobe_marker;
    while (reader.info.output_scanline < reader.info.output_height) {
        // Taken before the read, because jpeg_read_scanlines advances output_scanline.
        const long r = static_cast<long>(reader.info.output_scanline);
        JSAMPROW row = samples.data();
        if (jpeg_read_scanlines(&reader.info, &row, 1) != 1)
            throw dlib::image_load_error("damaged JPEG: " + ends_early_message());
        if (components == 1) {
            out.grey_row(r, samples.data());
        } else if (components == 3) {
            out.rgb_row(r, samples.data());
        } else {
            cmyk_to_rgb(samples.data(), width, inverted, rgb.data());
            out.rgb_row(r, rgb.data());
        }
    }
    // Reads on to the end marker, so a file cut after its last row still fails here, when the sink
    // already has every row.
    jpeg_finish_decompress(&reader.info);
}

}  // namespace velmar
