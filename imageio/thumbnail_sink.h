#ifndef VELMAR_IMAGEIO_THUMBNAIL_SINK_H
#define VELMAR_IMAGEIO_THUMBNAIL_SINK_H

#include <cstdint>
#include <vector>

#include <dlib/array2d.h>
#include <dlib/pixel.h>

#include "image_sink.h"

// A small colour copy of an image made while it is decoded: the rows a
// decoder gives are passed on to another sink unchanged and, at the same
// time, averaged into the cells of a thumbnail grid.
namespace velmar {

// ensures: returns the size of the thumbnail of a width x height image whose
//          longer side is at most max_side: the image's own size when it fits,
//          else both sides scaled by max_side / longer side (rounded, at
//          least 1).
struct thumbnail_size {
    long width = 0;
    long height = 0;
};
thumbnail_size thumbnail_extent(long width, long height, long max_side);

class thumbnail_sink : public image_sink {
public:
    // requires: max_side > 0; `target` outlives this sink.
    thumbnail_sink(image_sink& target, long max_side);

    void start(long width, long height) override;
    void grey_row(long row, const unsigned char* values) override;
    void rgb_row(long row, const unsigned char* values) override;

    // requires: every row of the image has been given.
    // ensures: `thumbnail` is thumbnail_extent(width, height, max_side) in
    //          size; each pixel is the rounded mean of the image's pixels
    //          whose column c and row r fall in its cell (c * thumbnail
    //          width / width, r * thumbnail height / height); a grey row
    //          counts as red = green = blue.
    void take(dlib::array2d<dlib::rgb_pixel>& thumbnail) const;

private:
    void add(long row, const unsigned char* values, int step);

    image_sink& target_;
    const long max_side_;
    long width_ = 0, height_ = 0;        // the image
    long columns_ = 0, rows_ = 0;        // the thumbnail
    std::vector<long> cell_of_column_;   // the thumbnail column of each image column
    std::vector<std::uint64_t> sums_;    // red, green, blue per thumbnail pixel
    std::vector<std::uint32_t> counts_;  // image pixels added per thumbnail pixel
};

}  // namespace velmar

#endif
