#ifndef VELMAR_IMAGEIO_ALPHA_OVER_BLACK_H
#define VELMAR_IMAGEIO_ALPHA_OVER_BLACK_H

#include <dlib/pixel.h>

namespace velmar {

// Lays `width` red-green-blue-alpha pixels over black into `rgb` (width
// triples), with dlib's own conversion, as dlib's loaders do for RGBA.
inline void rgba_over_black(const unsigned char* rgba, long width, unsigned char* rgb)
{
    for (long c = 0; c < width; ++c) {
        const unsigned char* p = rgba + 4 * c;
        dlib::rgb_pixel over(0, 0, 0);
        dlib::assign_pixel(over, dlib::rgb_alpha_pixel(p[0], p[1], p[2], p[3]));
        rgb[3 * c] = over.red;
        rgb[3 * c + 1] = over.green;
        rgb[3 * c + 2] = over.blue;
    }
}

}  // namespace velmar

#endif
