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

// Computes the FHOG feature map of `image` into `planes`, value for value as
// dlib 19.24's extract_fhog_features (cells of cell_size pixels, 18
// contrast-sensitive, 9 contrast-insensitive and 4 texture features per
// interior cell). The feature rows are split over the current OpenMP team in
// contiguous blocks; each member votes every pixel row its block reads, so
// every value is computed in the same order whatever the team size.
//   requires: cell_size >= 1, row_padding >= 1, col_padding >= 1
//   ensures:  - cell_size == 1: the result of dlib's cell-size-1 routine.
//             - an image of fewer than 3 cells in either direction (rows and
//               columns divided by cell_size, rounded half up): planes is empty.
//             - otherwise planes holds 31 planes laid out as by init_hog, the
//               interior entry (row_offset + y, col_offset + x) of plane p holding
//               feature p of cell (y + 1, x + 1); nothing of the previous
//               contents of planes survives.
//             - the planes are bit for bit those of dlib's routine, and the
//               same for every team size.
//             - the temporaries are released on every path, exceptions included.
void impl_extract_fhog_features(const dlib::array2d<unsigned char>& image,
                                fhog_planes& planes, int cell_size,
                                int row_padding, int col_padding);

}  // namespace velmar

#endif
