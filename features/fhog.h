#ifndef VELMAR_FEATURES_FHOG_H
#define VELMAR_FEATURES_FHOG_H

#include <cstddef>  // dlib/array.h uses size_t without including it

#include <dlib/array.h>
#include <dlib/array2d.h>

namespace velmar {

// The 31 feature planes of one image; see impl_extract_fhog_features.
using fhog_planes = dlib::array<dlib::array2d<float>>;

// Resizes `planes` to 31 planes of (feature_rows + row_padding - 1) by
// (feature_cols + col_padding - 1) entries and zeroes every entry outside the
// feature interior, whose top-left entry is ((row_padding-1)/2, (col_padding-1)/2).
// Interior entries are left as they are.
//   requires: feature_rows >= 1, feature_cols >= 1, row_padding >= 1, col_padding >= 1
void init_hog(fhog_planes& planes, int feature_rows, int feature_cols,
              int row_padding, int col_padding);

// Computes the FHOG feature map of `image` into `planes`, with the layout and
// the constants of dlib's extract_fhog_features (cells of cell_size pixels,
// 18 contrast-sensitive, 9 contrast-insensitive and 4 texture features per
// interior cell). The work runs as four row-parallel passes (clearing the
// histograms, gradient voting, cell energy, features), each forked over the
// current OpenMP team (omp_get_max_threads() members) and split statically
// into contiguous blocks of ceil(N / T) rows.
//   requires: cell_size >= 1, row_padding >= 1, col_padding >= 1
//   ensures:  - cell_size == 1: the result of dlib's cell-size-1 routine.
//             - an image of fewer than 3 cells in either direction (rows and
//               columns divided by cell_size, rounded half up): planes is empty.
//             - otherwise planes holds 31 planes laid out as by init_hog, the
//               interior entry (row_offset + y, col_offset + x) of plane p holding
//               feature p of cell (y + 1, x + 1); nothing of the previous
//               contents of planes survives.
//             - every gradient vote reaches its histogram value whatever the
//               team size. A team of one adds them in pixel order, exactly as a
//               sequential routine; in a larger team a histogram row voted into
//               by several members is updated in place by the first of them and
//               the others' votes, summed in private rows, are added after the
//               join in member order, so only values shared by members can
//               differ in their last bits.
//             - the temporaries are released on every path, exceptions included.
void impl_extract_fhog_features(const dlib::array2d<unsigned char>& image,
                                fhog_planes& planes, int cell_size,
                                int row_padding, int col_padding);

}  // namespace velmar

#endif
