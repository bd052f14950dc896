#ifndef VELMAR_IMAGEIO_HEIF_DECODER_H
#define VELMAR_IMAGEIO_HEIF_DECODER_H

#include <string>

#include "image_file.h"
#include "image_sink.h"

namespace velmar {

// Decodes the primary image of a HEIF file (HEIC, and AVIF) with libheif,
// read through `in` as libheif asks for its parts. HEIF's own geometry (the
// rotation, mirroring and crop stored with the image, which is how phones
// store a photo taken sideways) is applied, as the format defines the
// picture; samples of more than 8 bits are scaled to 8; transparency is laid
// over black. The size is the one after that geometry, given to `out`
// before anything is decoded.
//   throws: dlib::image_load_error with heif_grid_problem's reason, before
//           libheif reads the file, or with libheif's (a damaged or
//           unsupported file, data that ends early); whatever `out` throws.
void decode_heif(image_file& in, image_sink& out);

// ensures: returns why the file cannot hold its primary image when that is a
//          grid whose tiles, as many as it names of the size of the first,
//          cover less than the picture it claims, or are more than a grid of
//          that picture has (both sizes from their "ispe" properties); empty
//          otherwise, also for what it cannot read.
std::string heif_grid_problem(image_file& in);

// ensures: returns the primary image's Exif block, as libexif reads it
//          ("Exif", two zero bytes, then its TIFF structure), when the file
//          stores no rotation or mirroring of its own ("irot", "imir"): the
//          orientation the photo was taken in is then only in that block.
//          Empty when the file has its own geometry (which the decoder
//          applies, and which an Exif orientation beside it repeats), has
//          no Exif block, or cannot be read.
//   throws: dlib::image_load_error when libheif cannot read the file.
std::string heif_exif_block(image_file& in);

// ensures: returns whether the first `size` bytes at `head` start a HEIF
//          file: an ISO box "ftyp" whose major brand is one of HEIF's still
//          image or sequence brands (heic, heix, hevc, hevx, heim, heis,
//          mif1, msf1, avif, avis).
bool is_heif_signature(const char* head, long size);

}  // namespace velmar

#endif
