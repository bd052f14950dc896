#ifndef VELMAR_IMAGEIO_REDUCE_IMAGE_H
#define VELMAR_IMAGEIO_REDUCE_IMAGE_H

#include <dlib/array2d.h>
#include <dlib/pixel.h>

// A smaller copy of a picture, each pixel the mean of the pixels it covers,
// so that no detail folds into patterns that were not there.
namespace velmar {

// The size of a picture reduced by `factor`.
//   requires: 0 < factor <= 1
//   ensures: returns round(width * factor) x round(height * factor), each at
//            least 1.
struct reduced_size {
    long width = 0;
    long height = 0;
};
reduced_size reduced_extent(long width, long height, double factor);

// ensures: `out` is reduced_extent(in's size, factor) in size; each pixel is
//          the rounded mean of the pixels of `in` whose column c and row r
//          fall in its cell (c * out width / in width, r * out height /
//          in height), channel by channel.
//   requires: 0 < factor <= 1; in is not empty.
void reduce_image(const dlib::array2d<unsigned char>& in, double factor, dlib::array2d<unsigned char>& out);
void reduce_image(const dlib::array2d<dlib::rgb_pixel>& in, double factor,
                  dlib::array2d<dlib::rgb_pixel>& out);

}  // namespace velmar

#endif
