#ifndef VELMAR_IMAGEIO_LOAD_IMAGE_H
#define VELMAR_IMAGEIO_LOAD_IMAGE_H

#include <string>

#include <dlib/array2d.h>
#include <dlib/pixel.h>

#include "file_stamp.h"
#include "image_sink.h"

// Loading the photos the system works on: PNG, JPEG, BMP and dlib's DNG,
// recognised by their first bytes as dlib's load_image recognises them, and
// HEIF (HEIC, AVIF), WebP, TIFF and camera raw files (TIFF-based: Adobe DNG,
// CR2, NEF, ARW), recognised by theirs.
namespace velmar {

// Loads the image file at `path`.
//   ensures: only a regular file is opened; its width and height are read
//            from its header and refused when zero, negative or beyond
//            max_image_side, then passed to `check` (when set), all before
//            any pixel memory is allocated. On success `image` holds the
//            picture as the eye sees it (see the decoders); on failure it is
//            unchanged.
//   throws: dlib::image_load_error with the reason (without the path):
//           cannot open, not a regular file, unknown format, damaged data
//           (cut short or corrupt), absurd size; or whatever `check` throws.
void load_image(dlib::array2d<dlib::rgb_pixel>& image, const std::string& path,
                const size_check& check = {});
void load_image(dlib::array2d<unsigned char>& image, const std::string& path,
                const size_check& check = {});

// Decodes the image file at `path` into `sink`, as load_image into an image
// does (the same checks, in the same order, before sink.start is called).
//   ensures: returns the stamp of the file as it was opened: the size and
//            modification time of the bytes decoded.
//   throws: as load_image; the sink may then hold part of the image.
file_stamp load_image(image_sink& sink, const std::string& path, const size_check& check = {});

// The longest side any image may have.
constexpr long max_image_side = 1L << 20;

}  // namespace velmar

#endif
