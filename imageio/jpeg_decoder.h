#ifndef VELMAR_IMAGEIO_JPEG_DECODER_H
#define VELMAR_IMAGEIO_JPEG_DECODER_H

#include "image_file.h"
#include "image_sink.h"

namespace velmar {

// Decodes a JPEG file with libjpeg: grey, colour and CMYK (Adobe's inverted
// form or plain), baseline or progressive. libjpeg's warnings ("Premature end
// of JPEG file", "Corrupt JPEG data: ...") tell of a damaged file that would
// decode only in part, so they refuse it like its errors.
//   throws: dlib::image_load_error with libjpeg's reason; whatever `out` throws.
void decode_jpeg(image_file& in, image_sink& out);

}  // namespace velmar

#endif
