// The four passes of the FHOG extraction as plain functions over row ranges,
// and the static work split that hands those ranges to the members of a team.
#ifndef VELMAR_FEATURES_FHOG_PASSES_H
#define VELMAR_FEATURES_FHOG_PASSES_H

#include <vector>

#include <dlib/array2d.h>
#include <dlib/matrix.h>

#include "fhog.h"

namespace velmar {

// The 18-bin orientation histogram of every cell, with a one-element margin on
// every side: element [i + 1][j + 1] belongs to cell (i, j).
using cell_histogram_grid = dlib::array2d<dlib::matrix<float, 18, 1>>;

// A half-open range [begin, end) of iterations.
struct iteration_range {
    long begin = 0;
    long end = 0;
    bool empty() const { return end <= begin; }
};

// The static contiguous split of `iterations` over a team of `team_size`.
//   requires: iterations >= 0, team_size >= 1, 0 <= member < team_size
//   ensures:  with q = ceil(iterations / team_size), returns
//             [min(member * q, iterations), min((member + 1) * q, iterations)),
//             so the members take consecutive blocks of q iterations in member
//             order and the last members may get an empty range.
iteration_range static_work_split(long iterations, long team_size, long member);

// The nine orientation bin directions (bin o + 9 is the opposite of bin o),
// in double precision for single pixels and rounded to single precision for
// four-pixel groups.
struct orientation_bins {
    double dx[9];
    double dy[9];
    float dx_single[9];
    float dy_single[9];
};

// ensures: the directions of o * 20 degrees (o = 0..8) from the +column axis
//          towards +row, each component rounded to four decimals.
orientation_bins make_orientation_bins();

// Pass 1.
//   requires: rows lies within [0, hist.nr())
//   ensures:  every value of the histogram rows in `rows` is 0.
void clear_histogram_rows(cell_histogram_grid& hist, iteration_range rows);

// Where pass 2 puts the votes for each histogram row: rows
// [private_begin, private_end) go to consecutive rows of `private_rows`
// (each hist.nc() elements of 18 floats), all other rows to `hist` itself.
struct vote_destination {
    cell_histogram_grid* hist = nullptr;
    float* private_rows = nullptr;
    long private_begin = 0;
    long private_end = 0;

    float* row(long r) const;
};

// The histogram rows that the pixel rows y_first..y_last vote into.
//   requires: 1 <= y_first <= y_last, cell_size >= 1
//   ensures:  returns [iy(y_first) + 1, iy(y_last) + 3) with
//             iy(y) = floor((y + 0.5) / cell_size - 0.5).
iteration_range histogram_rows_voted(long y_first, long y_last, int cell_size);

// Pass 2: the gradient votes of the pixel rows y = it + 1 for the iterations
// it in `iterations`, in pixel order (row by row, left to right), each pixel's
// four bilinear votes added into its orientation bin of the surrounding cells.
// Columns 1 .. vote_col_end - 1 vote: in groups of four in single precision
// while x < vote_col_end - 3, then one at a time in double precision.
//   requires: cell_size >= 1; every pixel read (rows y - 1 .. y + 1, columns
//             0 .. vote_col_end) lies inside `image`; the rows of dest cover
//             histogram_rows_voted(first y, last y, cell_size); dest.hist has
//             cell_cols + 2 columns with vote_col_end < cell_cols * cell_size.
void vote_gradient_rows(const dlib::array2d<unsigned char>& image, int cell_size,
                        long vote_col_end, const orientation_bins& bins,
                        iteration_range iterations, const vote_destination& dest);

// The private histogram rows of pass 2 for one member of the team: the rows
// that an earlier member also votes into. The member adds its votes for them
// into `count` rows of a buffer starting at row `offset`; every other row it
// votes into it owns alone among the members before it and updates in place.
struct member_vote_plan {
    iteration_range iterations;      // pass-2 iterations of the member
    iteration_range private_rows;    // histogram rows voted into privately
    long offset = 0;                 // first row of the member's private buffer
};

// ensures: one plan per member of a team of `team_size` for the pass-2
//          iterations [0, vote_row_end - 1), split by static_work_split; the
//          private buffers of the members follow each other without overlap
//          and their rows add up to private_row_count(result).
//   requires: vote_row_end >= 1, team_size >= 1, cell_size >= 1
std::vector<member_vote_plan> plan_votes(long vote_row_end, int cell_size, long team_size);

long private_row_count(const std::vector<member_vote_plan>& plan);

// Adds the private rows of every member, in member order, into `hist`.
//   requires: private_rows holds the buffer described by `plan`.
void merge_private_rows(const std::vector<member_vote_plan>& plan, const float* private_rows,
                        cell_histogram_grid& hist);

// Pass 3: energy[i][j] = sum over o = 0..8 of (h[o] + h[o + 9])^2 with
// h = hist[i + 1][j + 1], in single precision and in the order o = 0..8,
// for the cell rows i in `rows`.
//   requires: hist is (energy.nr() + 2) x (energy.nc() + 2); rows within energy.
void compute_cell_energy_rows(const cell_histogram_grid& hist, dlib::array2d<float>& energy,
                              iteration_range rows);

// Pass 4: the 31 features of the feature rows y in `rows` (cell row y + 1),
// stored at plane row y + row_offset, columns col_offset .. col_offset +
// energy.nc() - 3.
//   requires: planes laid out by init_hog for energy.nr() - 2 by energy.nc() - 2
//             features with the paddings that give row_offset and col_offset;
//             hist is (energy.nr() + 2) x (energy.nc() + 2).
void compute_feature_rows(const cell_histogram_grid& hist, const dlib::array2d<float>& energy,
                          fhog_planes& planes, int row_offset, int col_offset,
                          iteration_range rows);

}  // namespace velmar

#endif
