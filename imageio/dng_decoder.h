#ifndef VELMAR_IMAGEIO_DNG_DECODER_H
#define VELMAR_IMAGEIO_DNG_DECODER_H

#include "image_file.h"
#include "image_sink.h"

namespace velmar {

// Decodes dlib's own lossless "DNG" format, as dlib's save_dng writes it, of
// every pixel type: grey (8 and 16 bits, float), RGB, RGBA and HSI. Each is
// decoded as the type it was saved from (dlib's predictors only work so), with
// dlib's own entropy decoder and context model (see dng_symbols.h), and then
// converted: 16-bit grey scaled to 8 bits, float grey clipped to 0..255 (NaN
// black), alpha laid over black.
//   throws: dlib::image_load_error for a header that is not dlib's DNG, a
//           size that is zero or negative, data that ends early (a cut file
//           is never decoded past its end), coded data that dlib's encoder
//           cannot have written (refused as soon as it shows, so a damaged
//           file never makes the decoder spin) or that fails the format's end
//           check; whatever `out` throws.
void decode_dng(image_file& in, image_sink& out);

}  // namespace velmar

#endif
