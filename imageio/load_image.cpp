#include "load_image.h"

#include <cstddef>

#include <dlib/image_loader/image_loader.h>

#include "bmp_decoder.h"
#include "dng_decoder.h"
#include "heif_decoder.h"
#include "image_file.h"
#include "jpeg_decoder.h"
#include "png_decoder.h"
#include "raw_decoder.h"
#include "tiff_decoder.h"
#include "webp_decoder.h"

namespace velmar {

namespace {

template <typename image_type>
void load(image_type& image, const std::string& path, const size_check& check)
{
    image_file file(path);
    char head[format_head_size] = {};
    const image_format format =
        format_of(head, static_cast<std::size_t>(file.sgetn(head, sizeof head)));
    file.rewind();

    image_type decoded;
    dlib_image_sink<image_type> sink(decoded, [&](long width, long height) {
        if (width <= 0 || height <= 0 || width > max_image_side || height > max_image_side)
            throw dlib::image_load_error("absurd size " + std::to_string(width) + " x " +
                                         std::to_string(height));
        if (check)
            check(width, height);
    });
    switch (format) {
    case image_format::png: decode_png(file, sink); break;
    case image_format::jpeg: decode_jpeg(file, sink); break;
    case image_format::bmp: decode_bmp(file, sink); break;
    case image_format::dng: decode_dng(file, sink); break;
    case image_format::heif: decode_heif(file, sink); break;
    case image_format::webp: decode_webp(file, sink); break;
    case image_format::tiff:
        // A camera's raw file is a TIFF too; told apart by its tags.
        if (is_camera_raw(file))
            decode_raw(file, sink);
        else
            decode_tiff(file, sink);
        break;
    case image_format::unknown:
        throw dlib::image_load_error("not a PNG, JPEG, BMP, DNG, HEIF, WebP, TIFF or camera raw image");
    }
    dlib::swap(image, decoded);
}

}  // namespace

void load_image(dlib::array2d<dlib::rgb_pixel>& image, const std::string& path, const size_check& check)
{
    load(image, path, check);
}

void load_image(dlib::array2d<unsigned char>& image, const std::string& path, const size_check& check)
{
    load(image, path, check);
}

}  // namespace velmar
