#ifndef VELMAR_IMAGEIO_WEBP_DECODER_H
#define VELMAR_IMAGEIO_WEBP_DECODER_H

#include "image_file.h"
#include "image_sink.h"

namespace velmar {

// Decodes a WebP file (lossy or lossless, with or without alpha; an animation
// is refused) with libwebp. The size is read from the header and
// given to `out` before the rest of the file is read; transparency is laid
// over black.
//   throws: dlib::image_load_error with the reason (a header libwebp does not
//           take, data that ends early or fails to decode); whatever `out`
//           throws.
void decode_webp(image_file& in, image_sink& out);

// ensures: returns whether the first `size` bytes at `head` start a WebP
//          file: "RIFF", four bytes of size, "WEBP".
bool is_webp_signature(const char* head, long size);

}  // namespace velmar

#endif
