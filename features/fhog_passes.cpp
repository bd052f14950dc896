/*
 * Holds the row passes that turn pixels into FHOG features: gradient votes go into cell
 * histograms, the histograms give cell energies, and both together give the normalized features.
 * Each pass takes a range of rows so that a team can share it. Neighbouring voting blocks touch
 * the same histogram rows, so a plan sends the overlap into private rows, which must start at zero
 * and be merged once all votes are in and before energies are computed. The histogram has a
 * border, so cell (r, c) sits at entry (r + 1, c + 1).
 */
#include "fhog_passes.h"

#include <algorithm>
#include <cmath>

#include <dlib/simd.h>

namespace velmar {

// The passes walk a histogram row as one float array in which bin o of column c sits at c * 18 +
// o.
static_assert(sizeof(dlib::matrix<float, 18, 1>) == 18 * sizeof(float),
              "histogram elements must be 18 contiguous floats");

// Blocks have the rounded-up size, so the last ones may be short or empty: 5 iterations for 4
// members give [0,2), [2,4), [4,5) and [5,5). team_size must not be zero.
iteration_range static_work_split(long iterations, long team_size, long member)
{
    long q = iterations / team_size;
    if (q * team_size != iterations)
        ++q;
    iteration_range r;
    r.begin = std::min(member * q, iterations);
    r.end = std::min((member + 1) * q, iterations);
    return r;
}

// Nine unit vectors in steps of 20 degrees from 0 to 160; the opposite directions are reached by
// negating the dot product. The values are kept in double for the scalar loop and in float for the
// vector loop.
orientation_bins make_orientation_bins()
{
    orientation_bins b;
    const double dx[9] = {1.0, 0.9397, 0.766, 0.5, 0.1736, -0.1736, -0.5, -0.766, -0.9397};
    const double dy[9] = {0.0, 0.342, 0.6428, 0.866, 0.9848, 0.9848, 0.866, 0.6428, 0.342};
    for (int o = 0; o < 9; ++o) {
        b.dx[o] = dx[o];
        b.dy[o] = dy[o];
        b.dx_single[o] = static_cast<float>(dx[o]);
        b.dy_single[o] = static_cast<float>(dy[o]);
    }
    return b;
}

void clear_histogram_rows(cell_histogram_grid& hist, iteration_range rows)
{
    for (long r = rows.begin; r < rows.end; ++r) {
        float* row = &hist[r][0](0);
        std::fill(row, row + hist.nc() * 18, 0.0f);
    }
}

// Takes a row number of the full histogram in both cases, so the voting code need not know whether
// a row is private.
float* vote_destination::row(long r) const
{
    if (r >= private_begin && r < private_end)
        return private_rows + (r - private_begin) * hist->nc() * 18;
    return &(*hist)[r][0](0);
}

namespace {

// The floor matters near the top edge: with 8-pixel cells, pixel row 3 gives 3.5 / 8 - 0.5 =
// -0.0625 and belongs to row -1, where a plain cast would say 0.
long cell_row_of_pixel_row(long y, int cell_size)
{
    return static_cast<long>(std::floor((y + 0.5) / cell_size - 0.5));
}

}  // namespace

// A pixel row votes into two histogram rows, cell row + 1 and + 2, and the end is exclusive, hence
// + 3. For pixel rows 1 to 8 and 8-pixel cells the cell rows are -1 and 0, giving [0, 3).
iteration_range histogram_rows_voted(long y_first, long y_last, int cell_size)
{
    iteration_range r;
    r.begin = cell_row_of_pixel_row(y_first, cell_size) + 1;
    r.end = cell_row_of_pixel_row(y_last, cell_size) + 3;
    return r;
}

// Every pixel finds the closest of 18 directions to its gradient and spreads the gradient's length
// over the four nearest cells by distance. Votes are added to what the rows already hold.
void vote_gradient_rows(const dlib::array2d<unsigned char>& image, int cell_size,
                        long vote_col_end, const orientation_bins& bins,
                        iteration_range iterations, const vote_destination& dest)
{
    using dlib::simd4f;
    using dlib::simd4i;

    simd4f dx[9], dy[9];
    for (int o = 0; o < 9; ++o) {
        dx[o] = bins.dx_single[o];
        dy[o] = bins.dy_single[o];
    }
    const simd4f cell = static_cast<float>(cell_size);

    for (long it = iterations.begin; it < iterations.end; ++it) {
        // Iteration 0 is pixel row 1, since the gradient needs the row above; the row below the
        // last one must exist too.
        const long y = it + 1;
        const double yp = (y + 0.5) / cell_size - 0.5;
        const long iy = static_cast<long>(std::floor(yp));
        // The fraction is the lower cell row's share: for pixel row 5 and 8-pixel cells yp is
        // 0.1875, so the lower row gets 0.1875 of the vote and the upper row 0.8125.
        const double vy0 = yp - iy;
        const double vy1 = 1.0 - vy0;
        const float vy0_single = static_cast<float>(vy0);
        const float vy1_single = static_cast<float>(vy1);

        float* const upper = dest.row(iy + 1);
        float* const lower = dest.row(iy + 2);
        const unsigned char* const above = &image[y - 1][0];
        const unsigned char* const here = &image[y][0];
        const unsigned char* const below = &image[y + 1][0];

        long x = 1;
        // Handles four columns while all of them lie before vote_col_end. The right neighbours
        // reach up to column vote_col_end itself, which must therefore exist.
        for (; x < vote_col_end - 3; x += 4) {
            const simd4i left(here[x - 1], here[x], here[x + 1], here[x + 2]);
            const simd4i right(here[x + 1], here[x + 2], here[x + 3], here[x + 4]);
            const simd4i top(above[x], above[x + 1], above[x + 2], above[x + 3]);
            const simd4i bottom(below[x], below[x + 1], below[x + 2], below[x + 3]);
            const simd4f gx = right - left;
            const simd4f gy = bottom - top;
            const simd4f v = dlib::sqrt(gx * gx + gy * gy);

            const simd4f xx(static_cast<float>(x), static_cast<float>(x + 1),
                            static_cast<float>(x + 2), static_cast<float>(x + 3));
            // Adding 0.5 where the scalar loop subtracts it yields the histogram column directly
            // and keeps the value positive, so cutting off the fraction acts as floor. For x = 1
            // and 8-pixel cells it is 0.6875: column 0, with share 0.6875 for column 1.
            const simd4f xq = (xx + 0.5f) / cell + 0.5f;
            const simd4i ixq(xq);
            const simd4f vx0 = xq - simd4f(ixq);
            const simd4f vx1 = 1.0f - vx0;

            // Starting from 0 with a strict comparison leaves a zero gradient in bin 0, where its
            // vote of length 0 changes nothing. On a tie the earlier bin wins.
            simd4f best_dot = 0.0f;
            simd4f best_bin = 0.0f;
            for (int o = 0; o < 9; ++o) {
                simd4f dot = gx * dx[o] + gy * dy[o];
                dlib::simd4f_bool cmp = dot > best_dot;
                best_dot = dlib::select(cmp, dot, best_dot);
                best_bin = dlib::select(cmp, static_cast<float>(o), best_bin);
                dot *= -1.0f;
                cmp = dot > best_dot;
                best_dot = dlib::select(cmp, dot, best_dot);
                best_bin = dlib::select(cmp, static_cast<float>(o + 9), best_bin);
            }

            const simd4f wx1 = vx1 * v;
            const simd4f wx0 = vx0 * v;
            float v11[4], v01[4], v10[4], v00[4];
            (vy1_single * wx1).store(v11);
            (vy0_single * wx1).store(v01);
            (vy1_single * wx0).store(v10);
            (vy0_single * wx0).store(v00);
            dlib::int32 bin[4], col[4];
            simd4i(best_bin).store(bin);
            ixq.store(col);

            // Added lane by lane because neighbouring pixels often vote into the same entry, and a
            // combined vector update would lose votes.
            for (int k = 0; k < 4; ++k) {
                const long a = col[k] * 18L + bin[k];
                upper[a] += v11[k];
                lower[a] += v01[k];
                upper[a + 18] += v10[k];
                lower[a + 18] += v00[k];
            }
        }

        // The last columns, up to three, follow the same rule in double. Rounding differs from the
        // vector loop, so moving the boundary between the loops can change the low bits of the
        // result.
        for (; x < vote_col_end; ++x) {
            const double gx = static_cast<int>(here[x + 1]) - static_cast<int>(here[x - 1]);
            const double gy = static_cast<int>(below[x]) - static_cast<int>(above[x]);
            const double v = std::sqrt(gx * gx + gy * gy);

            double best_dot = 0;
            int bin = 0;
            for (int o = 0; o < 9; ++o) {
                const double dot = bins.dx[o] * gx + bins.dy[o] * gy;
                if (dot > best_dot) {
                    best_dot = dot;
                    bin = o;
                } else if (-dot > best_dot) {
                    best_dot = -dot;
                    bin = o + 9;
                }
            }

            const double xp = (x + 0.5) / cell_size - 0.5;
            const long ix = static_cast<long>(std::floor(xp));
            const double vx0 = xp - ix;
            const double vx1 = 1.0 - vx0;

            // The stored float is widened, the vote added in double and the sum
            // rounded back to float.
            const long a = (ix + 1) * 18 + bin;
            upper[a] = static_cast<float>(upper[a] + vy1 * vx1 * v);
            lower[a] = static_cast<float>(lower[a] + vy0 * vx1 * v);
            upper[a + 18] = static_cast<float>(upper[a + 18] + vy1 * vx0 * v);
            lower[a + 18] = static_cast<float>(lower[a + 18] + vy0 * vx0 * v);
        }
    }
}

// Makes each shared histogram row the target of one member only. With vote_row_end 17, 8-pixel
// cells and 2 members, member 0 votes on pixel rows 1 to 8 and touches histogram rows [0, 3);
// member 1 votes on 9 to 16 and touches [1, 4). Rows 1 and 2 become private to member 1, while row
// 3 goes straight to the histogram.
std::vector<member_vote_plan> plan_votes(long vote_row_end, int cell_size, long team_size)
{
    const long iterations = std::max(vote_row_end - 1, 0L);
    std::vector<member_vote_plan> plan(team_size);
    long earlier_end = 0;  // one past the last histogram row voted into by earlier members
    long offset = 0;
    for (long t = 0; t < team_size; ++t) {
        member_vote_plan& m = plan[t];
        m.iterations = static_work_split(iterations, team_size, t);
        m.offset = offset;
        if (m.iterations.empty())
            continue;
        // Iterations are one less than pixel rows, so the exclusive end of the iterations is the
        // last pixel row itself.
        const iteration_range rows =
            histogram_rows_voted(m.iterations.begin + 1, m.iterations.end, cell_size);
        m.private_rows.begin = rows.begin;
        // The outer max turns a block that starts beyond all earlier ones into an empty range
        // instead of a negative one.
        m.private_rows.end = std::max(rows.begin, std::min(rows.end, earlier_end));
        offset += m.private_rows.end - m.private_rows.begin;
        earlier_end = std::max(earlier_end, rows.end);
    }
    return plan;
}

// The size, in histogram rows, of the buffer that the plan's offsets point into.
long private_row_count(const std::vector<member_vote_plan>& plan)
{
    long rows = 0;
    for (const auto& m : plan)
        rows += m.private_rows.end - m.private_rows.begin;
    return rows;
}

// Must run after every member has finished voting, since the target rows are written by earlier
// members. Adding in member order fixes the order of the float sums.
void merge_private_rows(const std::vector<member_vote_plan>& plan, const float* private_rows,
                        cell_histogram_grid& hist)
{
    const long row_floats = hist.nc() * 18;
    for (const auto& m : plan) {
        for (long r = m.private_rows.begin; r < m.private_rows.end; ++r) {
            const float* src = private_rows + (m.offset + r - m.private_rows.begin) * row_floats;
            float* dst = &hist[r][0](0);
            for (long k = 0; k < row_floats; ++k)
                dst[k] += src[k];
        }
    }
}

// Opposite directions are added before squaring, so the energy ignores the sign of the contrast.
// The + 1 skips the histogram's border.
void compute_cell_energy_rows(const cell_histogram_grid& hist, dlib::array2d<float>& energy,
                              iteration_range rows)
{
    for (long i = rows.begin; i < rows.end; ++i) {
        for (long j = 0; j < energy.nc(); ++j) {
            const auto& h = hist[i + 1][j + 1];
            float e = 0;
            for (int o = 0; o < 9; ++o) {
                const float s = h(o) + h(o + 9);
                e += s * s;
            }
            energy[i][j] = e;
        }
    }
}

namespace {

// (lane 0 + lane 1) + (lane 2 + lane 3)
inline float lane_sum(const dlib::simd4f& v)
{
#ifdef __SSE2__
    const __m128 x = v;
    // The shuffle swaps neighbours, so lane 0 holds the first pair's sum and lane 2 the second's;
    // movehl brings the latter down. The pairing equals the scalar branch's, which matters because
    // float addition depends on its order.
    const __m128 pairs = _mm_add_ps(x, _mm_shuffle_ps(x, x, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtss_f32(_mm_add_ss(pairs, _mm_movehl_ps(pairs, pairs)));
#else
    float l[4];
    v.store(l);
    return (l[0] + l[1]) + (l[2] + l[3]);
#endif
}

}  // namespace

// Feature row y reads energy rows y to y + 2, so the energies must be complete up to two rows past
// the last feature row asked for.
void compute_feature_rows(const cell_histogram_grid& hist, const dlib::array2d<float>& energy,
                          fhog_planes& planes, int row_offset, int col_offset,
                          iteration_range rows)
{
    using dlib::simd4f;
    const float eps = 0.0001f;
    const float truncation = 0.2f;
    const float half = 0.1f;
    const float texture_scale = static_cast<float>(2 * 0.2357);
    const long feature_cols = energy.nc() - 2;

    for (long y = rows.begin; y < rows.end; ++y) {
        const long yy = y + row_offset;
        const float* e0 = &energy[y][0];
        const float* e1 = &energy[y + 1][0];
        const float* e2 = &energy[y + 2][0];
        float* out[31];
        for (int p = 0; p < 31; ++p)
            out[p] = &planes[p][yy][col_offset];

        for (long x = 0; x < feature_cols; ++x) {
            // Lanes: the blocks down-right, up-right, down-left and up-left of
            // cell (y + 1, x + 1); z1..z4 their top-left, top-right,
            // bottom-left and bottom-right cells.
            const simd4f z1(e1[x + 1], e0[x + 1], e1[x], e0[x]);
            const simd4f z2(e1[x + 2], e0[x + 2], e1[x + 1], e0[x + 1]);
            const simd4f z3(e2[x + 1], e1[x + 1], e2[x], e1[x]);
            const simd4f z4(e2[x + 2], e1[x + 2], e2[x + 1], e1[x + 1]);
            // nn is the clipping limit, 0.2 times the block's norm, and n scales the clipped
            // value. For a block energy of 4 they are about 0.4 and 0.25, so a bin of 0.2 gives
            // 0.05 and any bin from 0.4 up gives 0.1. The small eps keeps flat areas from dividing
            // by zero.
            const simd4f nn = truncation * dlib::sqrt(z1 + z2 + z3 + z4 + eps);
            const simd4f n = half / nn;

            const auto& h = hist[y + 2][x + 2];
            simd4f t = 0.0f;
            // Each bin's four block-normalized values are summed into one feature, while t keeps
            // the blocks apart and sums over the bins; its lanes become the last four planes.
            for (int o = 0; o < 18; o += 3) {
                const simd4f h0 = dlib::min(simd4f(h(o)), nn) * n;
                const simd4f h1 = dlib::min(simd4f(h(o + 1)), nn) * n;
                const simd4f h2 = dlib::min(simd4f(h(o + 2)), nn) * n;
                out[o][x] = lane_sum(h0);
                out[o + 1][x] = lane_sum(h1);
                out[o + 2][x] = lane_sum(h2);
                t += h0 + h1 + h2;
            }
            t *= texture_scale;

            for (int o = 0; o < 9; ++o) {
                // Clipping comes after adding the opposite bins, so this is not the sum of the two
                // features above: two bins at the limit give 0.1 per block here, not 0.2.
                const simd4f s = dlib::min(simd4f(h(o) + h(o + 9)), nn) * n;
                out[18 + o][x] = lane_sum(s);
            }

            float texture[4];
            t.store(texture);
            out[27][x] = texture[0];
            out[28][x] = texture[1];
            out[29][x] = texture[2];
            out[30][x] = texture[3];
        }
    }
}

}  // namespace velmar
