#ifndef VELMAR_FEATURES_LEVEL_RESIZE_H
#define VELMAR_FEATURES_LEVEL_RESIZE_H

#include <dlib/array2d.h>

// The resizing between detection levels: the image enlarged twice for the
// small-face levels and each layer of the pyramid_down<6> feature pyramid.
//
// dlib's bilinear resize of grey images (resize_image, and through it
// pyramid_up and pyramid_down) runs four columns at a time and steps their
// source positions by adding 4 * scale in single precision. The rounding of
// those sums makes the positions fall behind the true ones as the row gets
// longer, and the loop stops only when the last lane's source column reaches
// the input's last column; when that happens later than the output's last
// column, the loop writes past the end of each output row and, on the last
// row, past the end of the image's memory (a heap overflow that corrupts the
// allocator). For pyramid_down<6> this first happens at an input width of
// 77,779 (output 64,815), whatever the height: a photo that wide, or 38,890
// wide with small faces on (enlarged to 77,779 or more), and a great many
// widths above.
//
// The functions below give dlib's result bit for bit wherever dlib's loop
// stays inside the rows, and otherwise resize with exact (double precision)
// source positions and the same bilinear weights.
namespace velmar {

// ensures: returns true when dlib's four-column grey resize from `in_width`
//          to `out_width` columns writes past the end of an output row.
bool dlib_grey_resize_overruns(long in_width, long out_width);

// requires: `out` has its size; `in` and `out` are different images.
// ensures: `out` holds `in` resized bilinearly (see above).
void resize_grey(const dlib::array2d<unsigned char>& in, dlib::array2d<unsigned char>& out);

// ensures: `out` is `in` shrunk as dlib's pyramid_down<6> shrinks it (same
//          size and, where dlib stays inside the rows, the same values).
void pyramid_down6(const dlib::array2d<unsigned char>& in, dlib::array2d<unsigned char>& out);

// ensures: `image` is enlarged as dlib::pyramid_up(image) enlarges it (twice,
//          same size and, where dlib stays inside the rows, the same values).
void pyramid_up2(dlib::array2d<unsigned char>& image);
void pyramid_up2(const dlib::array2d<unsigned char>& in, dlib::array2d<unsigned char>& out);

}  // namespace velmar

#endif
