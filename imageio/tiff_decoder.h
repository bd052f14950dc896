#ifndef VELMAR_IMAGEIO_TIFF_DECODER_H
#define VELMAR_IMAGEIO_TIFF_DECODER_H

#include "image_file.h"
#include "image_sink.h"

namespace velmar {

// Decodes the first image of a TIFF file with libtiff's RGBA interface:
// grey, palette, RGB, CMYK, YCbCr and the other layouts it takes, at 1 to 16
// bits, in strips or tiles, with any of libtiff's compressions. The rows are
// given as stored (the Orientation tag is not applied: see
// tiff_orientation); transparency is laid over black.
//   throws: dlib::image_load_error with libtiff's reason (a layout libtiff
//           cannot convert, a damaged directory or strip, data that ends
//           early); whatever `out` throws.
void decode_tiff(image_file& in, image_sink& out);

// ensures: returns whether the first `size` bytes at `head` start a TIFF
//          file: "II*\0" or "MM\0*", or BigTIFF's "II+\0" or "MM\0+".
bool is_tiff_signature(const char* head, long size);

// ensures: returns whether the TIFF file is a camera's raw file rather than a
//          picture: its first directory holds the DNGVersion tag (Adobe DNG),
//          it carries Canon's CR2 mark after the header, or its first
//          directory names a camera maker (Make) and points to sub-images
//          (SubIFDs), as Nikon's NEF and Sony's ARW do. False for a file
//          libtiff cannot open.
bool is_camera_raw(image_file& in);

// ensures: returns the Orientation tag (1 to 8, as EXIF's) of the first
//          directory of the TIFF file; 1 when it has none, holds another
//          value or libtiff cannot open the file.
int tiff_orientation(image_file& in);

}  // namespace velmar

#endif
