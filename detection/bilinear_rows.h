#ifndef VELMAR_DETECTION_BILINEAR_ROWS_H
#define VELMAR_DETECTION_BILINEAR_ROWS_H

#include <vector>

#include <dlib/array2d.h>
#include <dlib/pixel.h>

// A photo resized bilinearly, its corners on the copy's corners, made a row
// at a time as blue, green and red floats of whole values: what the YuNet
// search reads. Each row is the photo's two nearest rows, each first mixed
// across (once per photo row for the rows that follow one another), then
// mixed down.
namespace velmar {

class bilinear_rows {
public:
    // requires: `image` is not empty and outlives this; rows, cols >= 1;
    //           at most `threads` threads call row() at once, each with its
    //           own omp_get_thread_num() below `threads`.
    bilinear_rows(const dlib::array2d<dlib::rgb_pixel>& image, long rows, long cols, int threads);

    // ensures: out[3c], out[3c + 1], out[3c + 2] hold the blue, green and red
    //          values of the copy's pixel (y, c) for c < cols: with x = c *
    //          (nc - 1) / (cols - 1), l = floor(x), a = x - l (and likewise
    //          top and down for y), each channel
    //            t = p[top][l] + a * (p[top][l + 1] - p[top][l]),
    //            b = the same for the row below,
    //            floor(t + down * (b - t) + 0.5)
    //          in float (the pixel and row beyond the last taken as the
    //          last). out[3 * cols] onward is left as it was.
    void row(long y, float* out);

private:
    struct mixed_across {
        long source[2] = {-1, -1};
        std::vector<float> values[2];
        std::vector<float> floats;  // a photo row as floats, red, green, blue
    };
    const float* across(mixed_across& made, long source, long keep);

    const dlib::array2d<dlib::rgb_pixel>& image_;
    long cols_;
    double y_scale_;
    std::vector<long> left_;
    std::vector<float> weight_;
    std::vector<mixed_across> made_;
};

}  // namespace velmar

#endif
