#ifndef VELMAR_IMAGEIO_PNG_DECODER_H
#define VELMAR_IMAGEIO_PNG_DECODER_H

#include "image_file.h"
#include "image_sink.h"

namespace velmar {

// Decodes a PNG file with libpng: every bit depth and colour type, palette
// and transparency included, interlaced or not. 16-bit samples are scaled to
// 8 bits; transparent pixels are laid over black, as dlib's loader does for
// RGBA. A file cut short or failing a check of libpng is refused.
//   throws: dlib::image_load_error with the reason; whatever `out` throws.
void decode_png(image_file& in, image_sink& out);

}  // namespace velmar

#endif
