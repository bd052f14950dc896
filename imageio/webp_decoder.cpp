#include "webp_decoder.h"

#include "alpha_over_black.h"

#include <cstring>
#include <string>
#include <vector>

#include <webp/decode.h>

#include <dlib/image_loader/image_loader.h>

namespace velmar {

namespace {

// The RIFF header, the first chunk's header and what libwebp needs of the
// bitstream's own header to know the size.
constexpr std::streamsize header_bytes = 64;

std::vector<unsigned char> read_head(image_file& in)
{
    std::vector<unsigned char> bytes(header_bytes);
    const std::streamsize got = in.sgetn(reinterpret_cast<char*>(bytes.data()), header_bytes);
    bytes.resize(static_cast<std::size_t>(got));
    return bytes;
}

}  // namespace

bool is_webp_signature(const char* head, long size)
{
    return size >= 12 && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WEBP", 4) == 0;
}

void decode_webp(image_file& in, image_sink& out)
{
    std::vector<unsigned char> data = read_head(in);
    // libwebp also takes a bare bitstream chunk; a WebP file is a RIFF
    // container, whose size is read below.
    WebPBitstreamFeatures features;
    if (!is_webp_signature(reinterpret_cast<const char*>(data.data()), static_cast<long>(data.size())) ||
        WebPGetFeatures(data.data(), data.size(), &features) != VP8_STATUS_OK)
        throw dlib::image_load_error("damaged WebP: the header is not valid");
    const long width = features.width, height = features.height;
    out.start(width, height);

    // The whole file, as the RIFF header states its size (a WebP file is
    // limited to 4 GiB); bytes after the RIFF chunk are not image data.
    const unsigned long long riff_size = 8ull + (data[4] | data[5] << 8 | data[6] << 16 |
                                                 static_cast<unsigned long long>(data[7]) << 24);
    if (static_cast<unsigned long long>(in.size()) < riff_size)
        throw dlib::image_load_error("damaged WebP: " + ends_early_message());
    const std::size_t head = data.size();
    data.resize(static_cast<std::size_t>(riff_size));
    if (in.sgetn(reinterpret_cast<char*>(data.data() + head),
                 static_cast<std::streamsize>(data.size() - head)) !=
        static_cast<std::streamsize>(data.size() - head))
        throw dlib::image_load_error("damaged WebP: " + ends_early_message());

    const int channels = features.has_alpha ? 4 : 3;
    const std::size_t stride = static_cast<std::size_t>(width) * channels;
    std::vector<unsigned char> pixels(stride * static_cast<std::size_t>(height));
    const std::uint8_t* decoded =
        features.has_alpha
            ? WebPDecodeRGBAInto(data.data(), data.size(), pixels.data(), pixels.size(), static_cast<int>(stride))
            : WebPDecodeRGBInto(data.data(), data.size(), pixels.data(), pixels.size(), static_cast<int>(stride));
    if (!decoded)
        throw dlib::image_load_error("damaged WebP: the image data does not decode");
    std::vector<unsigned char> rgb(static_cast<std::size_t>(width) * 3);
    for (long r = 0; r < height; ++r) {
        const unsigned char* row = pixels.data() + stride * static_cast<std::size_t>(r);
        if (channels == 3) {
            out.rgb_row(r, row);
            continue;
        }
        rgba_over_black(row, width, rgb.data());
        out.rgb_row(r, rgb.data());
    }
}

}  // namespace velmar
