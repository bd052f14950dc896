#ifndef VELMAR_IMAGEIO_ORIENTATION_H
#define VELMAR_IMAGEIO_ORIENTATION_H

#include <string>

#include <dlib/array2d.h>
#include <dlib/geometry/rectangle.h>

// The EXIF orientation of a photo: how its stored pixel grid is turned or
// mirrored to be seen upright. 1 is as stored; 2 mirrored left to right; 3
// turned half round; 4 mirrored top to bottom; 5 transposed; 6 to be turned
// a quarter clockwise; 7 transversed; 8 to be turned a quarter
// counter-clockwise.
namespace velmar {

// ensures: returns the EXIF orientation (1 to 8) of the JPEG file at `path`,
//          read with libexif; 1 when the file is not a JPEG, cannot be read,
//          has no orientation tag or an orientation outside 1 to 8.
int jpeg_orientation(const std::string& path);

// ensures: returns the orientation (1 to 8) of the photo at `path`: a JPEG's
//          as jpeg_orientation reads it; a TIFF's or TIFF-based camera raw
//          file's from the Orientation tag of its first directory, read with
//          libtiff; a HEIF file's from its Exif block when it stores no
//          rotation or mirroring of its own (see heif_exif_block; its own
//          are applied by its decoder); 1 for other files, files that
//          cannot be read and values outside 1 to 8.
int photo_orientation(const std::string& path);

// requires: 1 <= orientation <= 8; (x, y) lies in the upright image of a
//           stored image of stored_width x stored_height pixels.
// ensures: returns the stored pixel that is seen at (x, y) upright.
dlib::point stored_point(int orientation, long x, long y, long stored_width, long stored_height);

// requires: 1 <= orientation <= 8.
// ensures: `upright` is `stored` as seen: for orientations 5 to 8 it is
//          stored.nc() rows by stored.nr() columns, else the same size, and
//          upright[y][x] == stored at stored_point(orientation, x, y, ...).
void turn_upright(const dlib::array2d<unsigned char>& stored, int orientation,
                  dlib::array2d<unsigned char>& upright);

// requires: 1 <= orientation <= 8.
// ensures: returns the box in the stored pixel grid that covers the same
//          pixels as `upright_box` in the upright image.
dlib::rectangle to_stored_grid(const dlib::rectangle& upright_box, int orientation,
                               long stored_width, long stored_height);

// ensures: returns the box in the upright image that covers the same pixels
//          as `stored_box` in the stored grid of stored_width x
//          stored_height pixels: to_stored_grid turned back.
dlib::rectangle to_upright_grid(const dlib::rectangle& stored_box, int orientation,
                                long stored_width, long stored_height);

}  // namespace velmar

#endif
