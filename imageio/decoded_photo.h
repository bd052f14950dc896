#ifndef VELMAR_IMAGEIO_DECODED_PHOTO_H
#define VELMAR_IMAGEIO_DECODED_PHOTO_H

#include <cstdint>
#include <string>

#include <dlib/array2d.h>
#include <dlib/pixel.h>

#include "file_stamp.h"
#include "image_sink.h"

// One photo decoded once for everything done with it: the grey picture the
// HOG bank searches, the colour one the face net searches and crops are cut
// from, and a thumbnail made on the way.
namespace velmar {

// What a photo is decoded into.
struct photo_wants {
    bool grey = true;          // the grey picture
    bool colour = false;       // the colour picture
    bool orientation = false;  // its EXIF orientation (photo_orientation)
    long thumbnail_side = 0;   // > 0: a colour thumbnail of at most this side
};

struct decoded_photo {
    dlib::array2d<unsigned char> grey;      // empty unless wanted
    dlib::array2d<dlib::rgb_pixel> colour;  // empty unless wanted
    dlib::array2d<dlib::rgb_pixel> thumbnail;  // empty unless wanted
    int orientation = 1;                    // 1 unless wanted
    long width = 0;                         // the picture as loaded
    long height = 0;
    file_stamp stamp;                       // the file's, as it was opened
};

// Decodes the image file at `path` once, into what `wants` asks for.
//   ensures: with the same checks and failures as load_image (check passed
//            on); the stamp is the decoded file's (see image_file::stamp);
//            grey equals what load_image gives in grey, colour what it
//            gives in colour (grey is made from colour when both are
//            wanted), the thumbnail what thumbnail_sink makes.
//   throws: as load_image; `photo` may then hold part of the picture.
void load_photo(decoded_photo& photo, const std::string& path, const size_check& check,
                const photo_wants& wants);

}  // namespace velmar

#endif
