#ifndef VELMAR_IMAGEIO_BMP_DECODER_H
#define VELMAR_IMAGEIO_BMP_DECODER_H

#include "image_file.h"
#include "image_sink.h"

namespace velmar {

// Decodes a Windows or OS/2 bitmap: every header version (core, 40-byte,
// V2 to V5), 1, 4 and 8 bits per pixel through a palette (uncompressed, RLE8
// or RLE4), 16, 24 and 32 bits (plain or with bit-field masks; an alpha mask
// is ignored, the colours are shown as they are), bottom-up or top-down.
// Rows are padded to four bytes, as the format prescribes.
//   throws: dlib::image_load_error for a header that is not a bitmap's, a size
//           that is zero, negative or out of range, a layout it does not
//           decode, or data that ends early or runs out of the image;
//           whatever `out` throws.
void decode_bmp(image_file& in, image_sink& out);

}  // namespace velmar

#endif
