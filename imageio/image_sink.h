#ifndef VELMAR_IMAGEIO_IMAGE_SINK_H
#define VELMAR_IMAGEIO_IMAGE_SINK_H

#include <cstdint>
#include <functional>

#include <dlib/image_processing/generic_image.h>
#include <dlib/pixel.h>

#include "huge_pages.h"

namespace velmar {

// Decides whether an image of the given size may be decoded; refuses by
// throwing (dlib::image_load_error with the reason).
using size_check = std::function<void(long width, long height)>;

// Where a decoder puts the image it decodes, row by row.
class image_sink {
public:
    virtual ~image_sink() = default;
    // Called once, with the size read from the header, before any pixel
    // memory is allocated.
    virtual void start(long width, long height) = 0;
    // `values` holds one row of width grey levels, or width red-green-blue
    // triples; rows may come in any order, each exactly once.
    virtual void grey_row(long row, const unsigned char* values) = 0;
    virtual void rgb_row(long row, const unsigned char* values) = 0;
};

// Fills a dlib image (any of dlib's 8-bit pixel types) with dlib's own pixel
// conversions, so a decoded image is what dlib's loader makes of it.
template <typename image_type>
class dlib_image_sink : public image_sink {
public:
    dlib_image_sink(image_type& image, size_check check) : image_(image), check_(std::move(check)) {}

    void start(long width, long height) override
    {
        if (check_)
            check_(width, height);
        dlib::image_view<image_type> view(image_);
        view.set_size(height, width);
        const std::size_t bytes = static_cast<std::size_t>(view.size()) * sizeof(view[0][0]);
        if (bytes >= huge_picture_bytes)
            advise_huge_pages(&view[0][0], bytes);
    }
    void grey_row(long row, const unsigned char* values) override
    {
        dlib::image_view<image_type> view(image_);
        for (long c = 0; c < view.nc(); ++c)
            dlib::assign_pixel(view[row][c], values[c]);
    }
    void rgb_row(long row, const unsigned char* values) override
    {
        dlib::image_view<image_type> view(image_);
        for (long c = 0; c < view.nc(); ++c)
            dlib::assign_pixel(view[row][c],
                               dlib::rgb_pixel(values[3 * c], values[3 * c + 1], values[3 * c + 2]));
    }

private:
    image_type& image_;
    size_check check_;
};

}  // namespace velmar

#endif
