#ifndef VELMAR_IMAGEIO_RAW_DECODER_H
#define VELMAR_IMAGEIO_RAW_DECODER_H

#include <dlib/image_loader/image_loader.h>

#include "image_file.h"
#include "image_sink.h"

namespace velmar {

// A TIFF that LibRaw does not take for a camera's raw file (a scanner's or
// a camera's ordinary TIFF with the maker's name and a thumbnail); nothing
// has been given to the sink.
class not_camera_raw : public dlib::image_load_error {
public:
    using dlib::image_load_error::image_load_error;
};

// Decodes a camera's raw file (Adobe DNG, Canon CR2, Nikon NEF, Sony ARW and
// the others LibRaw knows) with LibRaw: demosaiced with the white balance the
// camera recorded, in sRGB at 8 bits. The rows are given in the sensor's grid
// (the Orientation tag is not applied: see tiff_orientation). The size is
// the one LibRaw reads from the file's metadata, given to `out` before the
// raw data is read.
// LibRaw reads the open file itself, so memory follows the picture.
//   throws: not_camera_raw for a file LibRaw does not take as raw;
//           dlib::image_load_error with the reason for a file too small for
//           the picture it claims, raw data that is damaged or ends early;
//           whatever `out` throws.
void decode_raw(image_file& in, image_sink& out);

}  // namespace velmar

#endif
