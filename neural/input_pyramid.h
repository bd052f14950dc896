#ifndef VELMAR_NEURAL_INPUT_PYRAMID_H
#define VELMAR_NEURAL_INPUT_PYRAMID_H

#include <atomic>
#include <cstddef>
#include <vector>

#include <dlib/geometry/rectangle.h>
#include <dlib/array2d.h>
#include <dlib/image_processing/generic_image.h>
#include <dlib/matrix.h>
#include <dlib/pixel.h>

#include "conv_kernels.h"
#include "face_net.h"

// The face net's input, a few rows at a time: the tiled image of the
// photo's pyramid_down<6> levels that dlib's input_rgb_image_pyramid builds,
// its values those of dlib's tensor bit for bit, without the whole of it
// ever being held. A 12-megapixel photo's tensor is half a gigabyte; this
// holds the smaller levels (a sixth of it) and a few rows of the larger
// ones per thread.
//
// dlib makes each level from the one above with resize_image's bilinear
// interpolation of float images; a level's row here is made by the same
// arithmetic, in the same order, from the same two rows of the level above.
// Level 0 is the photo itself, its channels less the net's means over 256.
// Levels 1 to kept_from - 1 are made again from the photo whenever their
// rows are asked for; the others are made once and kept.
namespace velmar {

class input_pyramid;

// An RGB image's rows where they lie, a matrix's or an array2d's, not copied.
struct rgb_rows {
    template <typename Image>
    rgb_rows(const Image& image)  // NOLINT: a view of either, implicitly
        : data(static_cast<const char*>(dlib::image_data(image))), rows(dlib::num_rows(image)),
          cols(dlib::num_columns(image)), row_bytes(dlib::width_step(image))
    {
    }
    const dlib::rgb_pixel* row(long r) const { return reinterpret_cast<const dlib::rgb_pixel*>(data + r * row_bytes); }

    const char* data;
    long rows, cols, row_bytes;
};

// One thread's memory for making rows: a few recent rows of each level and
// channel, so that the rows of a level asked for one after the other are
// each made once.
class pyramid_rows {
public:
    pyramid_rows() = default;
    // The floats held.
    std::size_t capacity() const;

private:
    friend class input_pyramid;
    struct cached_row {
        long row = -1;
        unsigned long used = 0;  // when it was last read: the least recent is replaced
        std::vector<float> values;
    };
    // slots[(level * 3 + channel) * cache_rows + i]
    static constexpr int cache_rows = 4;
    std::vector<cached_row> slots;
    unsigned long clock = 0;
};

class input_pyramid {
public:
    // The first level that is kept whole.
    static constexpr std::size_t kept_from = 4;

    // The layout of the tiled image of `image` with `net`'s settings, and
    // its kept levels made in `kept` (resized as needed; its memory is
    // reused). With threads > 1, the three channels' levels are made on an
    // OpenMP team. Once `*cancelled` is seen set (between rows), the kept
    // levels are left unfinished and the pyramid must not be read.
    //   requires: `image` and `kept` outlive the pyramid.
    // `bilinear` makes the rows' four-column parts (conv_kernels::bilinear:
    // every set gives the same bits).
    input_pyramid(const face_net& net, const rgb_rows& image, std::vector<float>& kept, int threads,
                  const std::atomic<bool>* cancelled = nullptr,
                  void (*bilinear)(const bilinear_columns&, float*) = portable_bilinear_rows);

    // The tiled image's size, as dlib's tensor has it: 0 by 0 for an empty image.
    long rows() const { return rows_; }
    long cols() const { return cols_; }
    // Where each level lies in the tiled image.
    const std::vector<dlib::rectangle>& tiles() const { return tiles_; }

    // Readies `memory` for this pyramid's rows: forgets the rows it holds
    // of any other.
    void begin(pyramid_rows& memory) const;

    // Writes rows [first, first + count) of the tiled image:
    // out[c * plane_step + (y - first) * cols() + x] is dlib's tensor value
    // at channel c, row y, column x.
    //   requires: 0 <= first, first + count <= rows(); plane_step >= count * cols()
    void rows(long first, long count, float* out, long plane_step, pyramid_rows& memory) const;

    // The floats that kept levels take for an image of `rows` by `cols`
    // with `net`'s settings.
    static std::size_t kept_size(const face_net& net, long rows, long cols);

private:
    // How a level's row r and column c are made from the level above
    // (resize_image's steps, worked out once).
    struct level_plan {
        long rows = 0, cols = 0;
        std::vector<long> top;       // the row above, per row
        std::vector<long> bottom;    // the row below
        std::vector<double> tb;      // the fraction between them
        std::vector<int> left;       // the column left of each column
        std::vector<int> right;      // the column right of it
        std::vector<float> lr;       // the fraction between them
        std::vector<float> inv_lr;   // 1 - lr
        std::vector<int> offsets;    // left less the left of the column's block of eight
        long vector_cols = 0;        // columns made four at a time as dlib's simd4f loop makes them
        std::size_t kept_offset = 0; // where a kept level's planes start in kept_
    };

    // Level `level`'s row `row` in channel `channel`, made in or read from
    // `memory` or the kept levels.
    const float* level_row(std::size_t level, int channel, long row, pyramid_rows& memory) const;
    // Makes level `level`'s row `row` of `channel` (level >= 1) into `out`.
    void make_row(std::size_t level, int channel, long row, float* out, pyramid_rows& memory) const;
    // Level 0's row `row` of `channel`: the photo's values as dlib's tensor holds them.
    void photo_row(int channel, long row, float* out) const;

    const rgb_rows image_;
    void (*bilinear_)(const bilinear_columns&, float*);
    float avg_[3];
    long rows_ = 0, cols_ = 0;
    std::vector<dlib::rectangle> tiles_;
    std::vector<level_plan> plans_;
    std::vector<float>& kept_;
};

}  // namespace velmar

#endif
