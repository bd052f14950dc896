/*
 * Picks a decoder by the file's first bytes and streams the decoded rows into a sink. The sink
 * overload does the work: it opens the file, wraps the caller's sink in a checked_sink and hands
 * that to the decoder, so a size is vetted before the target sink starts. The overloads that fill
 * an image go through the load template, which decodes into a temporary and swaps it in at the
 * end. Failures leave as exceptions.
 */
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

// Passes every call on to another sink, after refusing an absurd size and
// asking `check`.
class checked_sink : public image_sink {
public:
    checked_sink(image_sink& target, const size_check& check) : target_(target), check_(check) {}

    void start(long width, long height) override
    {
        // The fixed limit comes before the caller's check, so that check only sees sides from 1 to
        // 1048576; a side of 1048577 is refused here.
        if (width <= 0 || height <= 0 || width > max_image_side || height > max_image_side)
            throw dlib::image_load_error("absurd size " + std::to_string(width) + " x " +
                                         std::to_string(height));
        if (check_)
            check_(width, height);
        target_.start(width, height);
    }
    void grey_row(long row, const unsigned char* values) override { target_.grey_row(row, values); }
    void rgb_row(long row, const unsigned char* values) override { target_.rgb_row(row, values); }

private:
    // Both members are references, so the target and the check must outlive this sink.
    image_sink& target_;
    const size_check& check_;
};

template <typename image_type>
void load(image_type& image, const std::string& path, const size_check& check)
{
    image_type decoded;
    // The sink gets no check of its own, because load_image already runs `check` through
    // checked_sink; passing it here too would call it twice.
    dlib_image_sink<image_type> sink(decoded, {});
    load_image(sink, path, check);
    dlib::swap(image, decoded);
}

}  // namespace

file_stamp load_image(image_sink& sink, const std::string& path, const size_check& check)
{
    image_file file(path);
    char head[format_head_size] = {};
    const image_format format =
        format_of(head, static_cast<std::size_t>(file.sgetn(head, sizeof head)));
    // Reading the head moved the file position; the decoder has to begin at the first byte again.
    file.rewind();

    checked_sink checked(sink, check);
    switch (format) {
    case image_format::png: decode_png(file, checked); break;
    case image_format::jpeg: decode_jpeg(file, checked); break;
    case image_format::bmp: decode_bmp(file, checked); break;
    case image_format::dng: decode_dng(file, checked); break;
    case image_format::heif: decode_heif(file, checked); break;
    case image_format::webp: decode_webp(file, checked); break;
    case image_format::tiff:
        // A camera's raw file is a TIFF too; told apart by its tags, and by
        // LibRaw, which leaves the TIFFs it does not take to libtiff.
        if (is_camera_raw(file)) {
            // Only not_camera_raw leads on to libtiff; a damaged raw file's error goes to the
            // caller. decode_raw throws not_camera_raw before it calls start, so the sink is still
            // started just once.
            try {
                decode_raw(file, checked);
                break;
            } catch (const not_camera_raw&) {
                file.rewind();
            }
        }
        decode_tiff(file, checked);
        break;
    case image_format::unknown:
        throw dlib::image_load_error("not a PNG, JPEG, BMP, DNG, HEIF, WebP, TIFF or camera raw image");
    }
    return file.stamp();
}

void load_image(dlib::array2d<dlib::rgb_pixel>& image, const std::string& path, const size_check& check)
{
    load(image, path, check);
}

void load_image(dlib::array2d<unsigned char>& image, const std::string& path, const size_check& check)
{
    load(image, path, check);
}

}  // namespace velmar
