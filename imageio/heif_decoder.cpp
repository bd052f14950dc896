#include "heif_decoder.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <libheif/heif.h>

#include <dlib/image_loader/image_loader.h>

#include "alpha_over_black.h"

namespace velmar {

namespace {

struct context_release {
    void operator()(heif_context* context) const { heif_context_free(context); }
};
struct handle_release {
    void operator()(heif_image_handle* handle) const { heif_image_handle_release(handle); }
};
struct image_release {
    void operator()(heif_image* image) const { heif_image_release(image); }
};
struct options_release {
    void operator()(heif_decoding_options* options) const { heif_decoding_options_free(options); }
};

void check(const heif_error& error)
{
    if (error.code != heif_error_Ok)
        throw dlib::image_load_error(std::string("damaged HEIF: ") + error.message);
}

// libheif's reader over an image_file. Read errors never leave a callback
// as an exception; they fail the read.
struct file_reader {
    image_file& in;
    long long size;

    static file_reader& self(void* data) { return *static_cast<file_reader*>(data); }

    static int64_t position(void* data)
    {
        try {
            return static_cast<int64_t>(self(data).in.pubseekoff(0, std::ios_base::cur));
        } catch (const std::exception&) {
            return -1;
        }
    }
    static int read(void* bytes, size_t size, void* data)
    {
        try {
            const auto wanted = static_cast<std::streamsize>(size);
            return self(data).in.sgetn(static_cast<char*>(bytes), wanted) == wanted ? 0 : 1;
        } catch (const std::exception&) {
            return 1;
        }
    }
    static int seek(int64_t position, void* data)
    {
        try {
            return self(data).in.pubseekpos(static_cast<std::streamoff>(position)) == position ? 0 : 1;
        } catch (const std::exception&) {
            return 1;
        }
    }
    static heif_reader_grow_status wait_for_size(int64_t target, void* data)
    {
        return target <= self(data).size ? heif_reader_grow_status_size_reached
                                         : heif_reader_grow_status_size_beyond_eof;
    }
};

}  // namespace

bool is_heif_signature(const char* head, long size)
{
    if (size < 12 || std::memcmp(head + 4, "ftyp", 4) != 0)
        return false;
    for (const char* brand : {"heic", "heix", "hevc", "hevx", "heim", "heis", "mif1", "msf1", "avif", "avis"})
        if (std::memcmp(head + 8, brand, 4) == 0)
            return true;
    return false;
}

void decode_heif(image_file& in, image_sink& out)
{
    file_reader source{in, in.size()};
    in.rewind();
    heif_reader reader{};
    reader.reader_api_version = 1;
    reader.get_position = file_reader::position;
    reader.read = file_reader::read;
    reader.seek = file_reader::seek;
    reader.wait_for_file_size = file_reader::wait_for_size;

    const std::unique_ptr<heif_context, context_release> context(heif_context_alloc());
    if (!context)
        throw dlib::image_load_error("HEIF: out of memory");
    check(heif_context_read_from_reader(context.get(), &reader, &source, nullptr));
    heif_image_handle* primary = nullptr;
    check(heif_context_get_primary_image_handle(context.get(), &primary));
    const std::unique_ptr<heif_image_handle, handle_release> handle(primary);

    const long width = heif_image_handle_get_width(handle.get());
    const long height = heif_image_handle_get_height(handle.get());
    out.start(width, height);

    const bool alpha = heif_image_handle_has_alpha_channel(handle.get()) != 0;
    const std::unique_ptr<heif_decoding_options, options_release> options(heif_decoding_options_alloc());
    options->convert_hdr_to_8bit = 1;
    heif_image* decoded = nullptr;
    check(heif_decode_image(handle.get(), &decoded, heif_colorspace_RGB,
                            alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
                            options.get()));
    const std::unique_ptr<heif_image, image_release> image(decoded);
    int stride = 0;
    const std::uint8_t* pixels = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    if (!pixels || heif_image_get_width(image.get(), heif_channel_interleaved) != width ||
        heif_image_get_height(image.get(), heif_channel_interleaved) != height ||
        heif_image_get_bits_per_pixel_range(image.get(), heif_channel_interleaved) != 8)
        throw dlib::image_load_error("damaged HEIF: the decoded image differs from its header");

    std::vector<unsigned char> rgb(static_cast<std::size_t>(width) * 3);
    for (long r = 0; r < height; ++r) {
        const std::uint8_t* row = pixels + static_cast<std::ptrdiff_t>(stride) * r;
        if (!alpha) {
            out.rgb_row(r, row);
            continue;
        }
        rgba_over_black(row, width, rgb.data());
        out.rgb_row(r, rgb.data());
    }
}

}  // namespace velmar
