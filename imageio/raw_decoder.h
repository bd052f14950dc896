#ifndef VELMAR_IMAGEIO_RAW_DECODER_H
#define VELMAR_IMAGEIO_RAW_DECODER_H

#include "image_file.h"
#include "image_sink.h"

namespace velmar {

// Decodes a camera's raw file (Adobe DNG, Canon CR2, Nikon NEF, Sony ARW and
// the others LibRaw knows) with LibRaw: demosaiced with the white balance the
// camera recorded, in sRGB at 8 bits. The rows are given in the sensor's grid
// (the Orientation tag is not applied: see tiff_orientation). The size is
// the one LibRaw reads from the file's metadata, given to `out` before the
// raw data is read.
//   throws: dlib::image_load_error with the reason (a file LibRaw does not
//           take, or more than 2 GiB, as LibRaw's own limit; raw data that is
//           damaged or ends early); whatever `out` throws.
void decode_raw(image_file& in, image_sink& out);

}  // namespace velmar

#endif
