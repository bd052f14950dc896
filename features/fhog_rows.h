// The row kernels of the FHOG extraction: the geometry of the cell grid, the
// interpolation weights, the gradient votes of one pixel row, and the routine
// that takes one team member through a block of feature rows.
//
// Every value is computed with the operations, precisions and order of
// dlib 19.24's extract_fhog_features (eight-pixel vector groups in single
// precision, single-pixel tail columns in single precision with the column
// position rounded from double, the row position rounded to single precision
// first), so our planes equal dlib's bit for bit.
#ifndef VELMAR_FEATURES_FHOG_ROWS_H
#define VELMAR_FEATURES_FHOG_ROWS_H

#include <cstdint>
#include <vector>

#include "fhog.h"
#include "work_split.h"

namespace velmar {

// The cell grid of an image and the pixels that vote into it.
struct fhog_layout {
    int cell_size = 0;
    long cell_rows = 0, cell_cols = 0;        // cells of the grid
    long feature_rows = 0, feature_cols = 0;  // cells with features: the grid less its outer ring
    long vote_row_end = 0, vote_col_end = 0;  // pixels vote from rows/columns 1 .. end - 1
    long group_end = 0;  // columns 1 .. group_end - 1 vote in groups of eight, the rest singly
};

// requires: rows >= 0, cols >= 0, cell_size >= 2
// ensures:  cell_rows = (int)((float)rows / (float)cell_size + 0.5), likewise cell_cols;
//           feature_rows = max(cell_rows - 2, 0), likewise feature_cols;
//           vote_row_end = min(cell_rows * cell_size, rows) - 1, likewise vote_col_end;
//           group_end = the first column not in a group 1..8, 9..16, ... that
//           ends before vote_col_end.
fhog_layout make_fhog_layout(long rows, long cols, int cell_size);

// The vertical interpolation of pixel row y: it votes into cell rows iy
// (weight vy1) and iy + 1 (weight vy0).
struct row_weights {
    long iy = 0;
    float vy0 = 0, vy1 = 0;
};

// ensures: yp = (float)(((float)y + 0.5) / (float)cell_size - 0.5) in double
//          arithmetic rounded once to single; iy = floor(yp); vy0 = yp - iy;
//          vy1 = 1 - vy0 rounded to single.
row_weights make_row_weights(long y, int cell_size);

// The horizontal interpolation of every voting column x: the votes go to
// histogram columns cell[x] (weight vx1) and cell[x] + 1 (weight vx0), where
// histogram column j + 1 belongs to cell column j.
struct column_weights {
    std::vector<std::int32_t> cell;
    std::vector<float> vx0, vx1;
};

// ensures: entries 1 .. vote_col_end - 1 set; grouped columns with
//          xq = ((float)x + 0.5f) / cell_size + 0.5f in single precision,
//          cell = (int)xq, vx0 = xq - cell; single columns with
//          xp = (float)((x + 0.5) / cell_size - 0.5) from double, cell =
//          floor(xp) + 1, vx0 = xp - floor(xp); vx1 = 1 - vx0 in both.
column_weights make_column_weights(const fhog_layout& layout);

// The scratch of one member: a ring of histogram rows and of cell energy rows.
struct member_scratch {
    std::vector<float> hist;    // 4 rows of (cell_cols + 2) x 18
    std::vector<float> energy;  // 4 rows of cell_cols
};

member_scratch make_member_scratch(const fhog_layout& layout);

// Computes the feature rows `rows` of `image` into `planes`: the member votes
// every pixel row that feeds the histograms those rows read (rows next to its
// block included, which a neighbouring member votes as well), in pixel order,
// keeping only a ring of four histogram rows; each histogram value thus sums
// its votes in the same order whatever block it is computed for.
//   requires: layout = make_fhog_layout(image.nr(), image.nc(), cell_size) with
//             feature_rows and feature_cols >= 1; cols = make_column_weights(layout);
//             scratch = make_member_scratch(layout); planes laid out by init_hog
//             with the paddings giving row_offset and col_offset; rows within
//             [0, feature_rows).
//   ensures:  plane row y + row_offset, columns col_offset .. col_offset +
//             feature_cols - 1, of every plane holds the features of cell row
//             y + 1, for every y in rows.
void extract_feature_rows(const dlib::array2d<unsigned char>& image, const fhog_layout& layout,
                          const column_weights& cols, member_scratch& scratch,
                          fhog_planes& planes, int row_offset, int col_offset,
                          iteration_range rows);

}  // namespace velmar

#endif
