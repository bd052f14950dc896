#include "dng_decoder.h"

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include <dlib/array2d.h>
#include <dlib/image_loader/image_loader.h>
#include <dlib/serialize.h>

namespace velmar {

namespace {

// Bytes of zeros the entropy decoder may ask for past the end of a whole
// file; a cut file asks for more (without end, before this limit).
constexpr unsigned reads_past_end_allowed = 0;

template <typename pixel, typename to_rgb>
void decode_as(image_file& file, image_sink& out, to_rgb convert)
{
    dlib::array2d<pixel> image;
    std::istream in(&file);
    dlib::load_dng(image, in);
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

}  // namespace

void decode_dng(image_file& file, image_sink& out)
{
    namespace dng = dlib::dng_helpers_namespace;
    unsigned long version = 0, type = 0;
    long width = 0, height = 0;
    {
        std::istream in(&file);
        char magic[3] = {};
        in.read(magic, 3);
        if (in.gcount() != 3 || magic[0] != 'D' || magic[1] != 'N' || magic[2] != 'G')
            throw dlib::image_load_error("DNG: not a dlib DNG file");
        try {
            dlib::deserialize(version, in);
            dlib::deserialize(type, in);
            dlib::deserialize(width, in);
            dlib::deserialize(height, in);
        } catch (const dlib::serialization_error&) {
            throw dlib::image_load_error("damaged DNG: " + ends_early_message());
        }
    }
    if (version != 1)
        throw dlib::image_load_error("DNG: unknown version " + std::to_string(version));
    if (type < dng::grayscale || type > dng::grayscale_float)
        throw dlib::image_load_error("damaged DNG: unknown pixel type " + std::to_string(type));
    if (width <= 0 || height <= 0)
        throw dlib::image_load_error("DNG: absurd size " + std::to_string(width) + " x " +
                                     std::to_string(height));

    out.start(width, height);
    file.rewind();
    file.limit_reads_past_end(reads_past_end_allowed);
    switch (type) {
    case dng::grayscale:
        decode_as<unsigned char>(file, out, [](unsigned char v, unsigned char* q) { q[0] = q[1] = q[2] = v; });
        break;
    case dng::grayscale_16bit:
        decode_as<std::uint16_t>(file, out, [](std::uint16_t v, unsigned char* q) {
            q[0] = q[1] = q[2] = static_cast<unsigned char>((v * 255u + 32767u) / 65535u);
        });
        break;
    case dng::grayscale_float:
        decode_as<float>(file, out, [](float v, unsigned char* q) {
            unsigned char grey = 0;
            dlib::assign_pixel(grey, v);
            q[0] = q[1] = q[2] = grey;
        });
        break;
    case dng::rgb:
    case dng::rgb_paeth:
        decode_as<dlib::rgb_pixel>(file, out, [](const dlib::rgb_pixel& p, unsigned char* q) { put(p, q); });
        break;
    case dng::rgb_alpha:
    case dng::rgb_alpha_paeth:
        decode_as<dlib::rgb_alpha_pixel>(file, out, [](const dlib::rgb_alpha_pixel& p, unsigned char* q) {
            dlib::rgb_pixel over(0, 0, 0);
            dlib::assign_pixel(over, p);
            put(over, q);
        });
        break;
    case dng::hsi:
        decode_as<dlib::hsi_pixel>(file, out, [](const dlib::hsi_pixel& p, unsigned char* q) {
            dlib::rgb_pixel rgb;
            dlib::assign_pixel(rgb, p);
            put(rgb, q);
        });
        break;
    }
}

}  // namespace velmar
