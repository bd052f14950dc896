#ifndef VELMAR_APP_FIND_FACE_CROPS_H
#define VELMAR_APP_FIND_FACE_CROPS_H

#include <string>

#include <dlib/array2d.h>
#include <dlib/geometry/rectangle.h>
#include <dlib/pixel.h>

// Face crops: one JPEG per face found, cut from the decoded photo a search
// already holds, each written in one step into a folder.
namespace velmar::find {

// Where and how crops are written.
struct crop_settings {
    std::string folder;       // --crops DIR; empty: no crops
    double margin = 0.25;     // --crop-margin F: added on each side, times the box's side
    unsigned long size = 0;   // --crop-size N: the longer side in pixels; 0: as found
};

// ensures: returns `box` grown on the left and right by margin * its width
//          and on the top and bottom by margin * its height (rounded to the
//          nearest pixel), then clipped to the image of width x height
//          pixels (empty when nothing of it lies in the image).
dlib::rectangle crop_area(const dlib::rectangle& box, double margin, long width, long height);

// ensures: returns "<stem>_<hash>_<left>_<top>_<right>_<bottom>.jpg": the
//          file name of image_file without its last extension (bytes below
//          0x20 and DEL as "_"), the FNV-1a hash of image_file (32 bits, as
//          eight lowercase hex digits, so that photos of the same name in
//          different folders get different crops), and the edges of the
//          face's inclusive box as signed decimals. A stem that would make
//          the name longer than max_name_bytes is cut (between UTF-8
//          characters) so that it fits.
constexpr std::size_t max_name_bytes = 255;

// The largest side a crop may be scaled to (--crop-size).
constexpr unsigned long max_crop_size = 8192;
std::string crop_name(const std::string& image_file, const dlib::rectangle& box);

// ensures: makes `folder` (and its parents) when missing; returns the empty
//          string when it is a folder a file can be created in (checked by
//          creating and removing one), else why not.
std::string crop_folder_problem(const std::string& folder);

// Writes the part `area` of `image` as the JPEG folder/name, scaled so that
// its longer side is `size` pixels (bilinear) when size > 0: into a
// temporary file in `folder`, renamed over folder/name once complete.
//   requires: area is not empty and lies within the image.
//   throws: std::runtime_error naming the crop when it cannot be written;
//           no temporary file is left then.
void write_crop(const dlib::array2d<unsigned char>& image, const dlib::rectangle& area,
                unsigned long size, const std::string& folder, const std::string& name);
void write_crop(const dlib::array2d<dlib::rgb_pixel>& image, const dlib::rectangle& area,
                unsigned long size, const std::string& folder, const std::string& name);

}  // namespace velmar::find

#endif
