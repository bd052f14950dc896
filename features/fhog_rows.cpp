#include "fhog_rows.h"

#include <smmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace velmar {

fhog_layout make_fhog_layout(long rows, long cols, int cell_size)
{
    fhog_layout l;
    l.cell_size = cell_size;
    // Single-precision quotient, then the half added in double.
    l.cell_rows = static_cast<int>(static_cast<float>(rows) / static_cast<float>(cell_size) + 0.5);
    l.cell_cols = static_cast<int>(static_cast<float>(cols) / static_cast<float>(cell_size) + 0.5);
    l.feature_rows = std::max(l.cell_rows - 2, 0L);
    l.feature_cols = std::max(l.cell_cols - 2, 0L);
    l.vote_row_end = std::min(l.cell_rows * cell_size, rows) - 1;
    l.vote_col_end = std::min(l.cell_cols * cell_size, cols) - 1;
    l.group_end = 1;
    while (l.group_end < l.vote_col_end - 7)
        l.group_end += 8;
    return l;
}

row_weights make_row_weights(long y, int cell_size)
{
    row_weights w;
    const float yp = static_cast<float>((static_cast<float>(y) + 0.5) / static_cast<float>(cell_size) - 0.5);
    w.iy = static_cast<long>(std::floor(yp));
    w.vy0 = yp - static_cast<float>(w.iy);
    w.vy1 = static_cast<float>(1.0 - w.vy0);
    return w;
}

column_weights make_column_weights(const fhog_layout& layout)
{
    const long n = std::max(layout.vote_col_end, 1L);
    column_weights w;
    w.cell.assign(n, 0);
    w.vx0.assign(n, 0.0f);
    w.vx1.assign(n, 0.0f);
    const float cell = static_cast<float>(layout.cell_size);
    for (long x = 1; x < layout.group_end; ++x) {
        const float xq = (static_cast<float>(x) + 0.5f) / cell + 0.5f;
        w.cell[x] = static_cast<std::int32_t>(xq);
        w.vx0[x] = xq - static_cast<float>(w.cell[x]);
        w.vx1[x] = 1.0f - w.vx0[x];
    }
    for (long x = layout.group_end; x < layout.vote_col_end; ++x) {
        const float xp = static_cast<float>((static_cast<double>(x) + 0.5) / layout.cell_size - 0.5);
        const float ix = std::floor(xp);
        w.cell[x] = static_cast<std::int32_t>(ix) + 1;
        w.vx0[x] = xp - ix;
        w.vx1[x] = static_cast<float>(1.0 - w.vx0[x]);
    }
    return w;
}

member_scratch make_member_scratch(const fhog_layout& layout)
{
    member_scratch s;
    // Four ring rows and a fifth that swallows the votes for rows of other members.
    s.hist.assign(5 * (layout.cell_cols + 2) * 18, 0.0f);
    s.energy.assign(4 * layout.cell_cols, 0.0f);
    return s;
}

namespace {

const float direction_x[9] = {1.0000f, 0.9397f, 0.7660f, 0.500f, 0.1736f,
                              -0.1736f, -0.5000f, -0.7660f, -0.9397f};
const float direction_y[9] = {0.0000f, 0.3420f, 0.6428f, 0.8660f, 0.9848f,
                              0.9848f, 0.8660f, 0.6428f, 0.3420f};

inline __m128i load4_widened(const unsigned char* p)
{
    std::int32_t v;
    std::memcpy(&v, p, sizeof v);
    return _mm_cvtepu8_epi32(_mm_cvtsi32_si128(v));
}

// The gradient, bin and bilinear vote amounts of four pixels x .. x + 3.
// The bin is the first of the 18 directions whose dot product with the
// gradient is largest under strict comparison, as in a scan of
// dot, -dot for o = 0..8 starting from 0: the largest |dot| first met,
// on the negative side when its dot is negative.
inline void group_votes(const unsigned char* above, const unsigned char* here,
                        const unsigned char* below, long x, const column_weights& cols,
                        __m128 vy0, __m128 vy1, std::int32_t* bin, float* v11, float* v01,
                        float* v10, float* v00)
{
    const __m128 gx =
        _mm_cvtepi32_ps(_mm_sub_epi32(load4_widened(here + x + 1), load4_widened(here + x - 1)));
    const __m128 gy =
        _mm_cvtepi32_ps(_mm_sub_epi32(load4_widened(below + x), load4_widened(above + x)));
    const __m128 v = _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(gx, gx), _mm_mul_ps(gy, gy)));

    const __m128 sign = _mm_set1_ps(-0.0f);
    __m128 best = _mm_setzero_ps();
    __m128 best_dot = _mm_setzero_ps();
    __m128 best_o = _mm_setzero_ps();
    for (int o = 0; o < 9; ++o) {
        const __m128 dot = _mm_add_ps(_mm_mul_ps(gx, _mm_set1_ps(direction_x[o])),
                                      _mm_mul_ps(gy, _mm_set1_ps(direction_y[o])));
        const __m128 size = _mm_andnot_ps(sign, dot);
        const __m128 larger = _mm_cmpgt_ps(size, best);
        best = _mm_max_ps(size, best);
        best_dot = _mm_blendv_ps(best_dot, dot, larger);
        best_o = _mm_blendv_ps(best_o, _mm_set1_ps(static_cast<float>(o)), larger);
    }
    best_o = _mm_add_ps(best_o,
                        _mm_and_ps(_mm_cmplt_ps(best_dot, _mm_setzero_ps()), _mm_set1_ps(9.0f)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bin), _mm_cvttps_epi32(best_o));

    const __m128 wx1 = _mm_mul_ps(_mm_loadu_ps(&cols.vx1[x]), v);
    const __m128 wx0 = _mm_mul_ps(_mm_loadu_ps(&cols.vx0[x]), v);
    _mm_storeu_ps(v11, _mm_mul_ps(vy1, wx1));
    _mm_storeu_ps(v01, _mm_mul_ps(vy0, wx1));
    _mm_storeu_ps(v10, _mm_mul_ps(vy1, wx0));
    _mm_storeu_ps(v00, _mm_mul_ps(vy0, wx0));
}

// The votes of pixel row y into the histogram rows of cell rows iy (upper)
// and iy + 1 (lower), columns left to right.
void vote_pixel_row(const dlib::array2d<unsigned char>& image, long y, const fhog_layout& layout,
                    const column_weights& cols, const row_weights& w, float* upper, float* lower)
{
    const unsigned char* const above = &image[y - 1][0];
    const unsigned char* const here = &image[y][0];
    const unsigned char* const below = &image[y + 1][0];
    const __m128 vy0 = _mm_set1_ps(w.vy0);
    const __m128 vy1 = _mm_set1_ps(w.vy1);

    alignas(16) std::int32_t bin[8];
    alignas(16) float v11[8], v01[8], v10[8], v00[8];
    for (long x = 1; x < layout.group_end; x += 8) {
        group_votes(above, here, below, x, cols, vy0, vy1, bin, v11, v01, v10, v00);
        group_votes(above, here, below, x + 4, cols, vy0, vy1, bin + 4, v11 + 4, v01 + 4,
                    v10 + 4, v00 + 4);
        const std::int32_t* cell = &cols.cell[x];
        for (int k = 0; k < 8; ++k) {
            const long a = cell[k] * 18L + bin[k];
            upper[a] += v11[k];
            lower[a] += v01[k];
            upper[a + 18] += v10[k];
            lower[a + 18] += v00[k];
        }
    }

    for (long x = layout.group_end; x < layout.vote_col_end; ++x) {
        const float gx = static_cast<float>(static_cast<int>(here[x + 1]) - static_cast<int>(here[x - 1]));
        const float gy = static_cast<float>(static_cast<int>(below[x]) - static_cast<int>(above[x]));
        const float len = gx * gx + gy * gy;
        float best = 0;
        int b = 0;
        for (int o = 0; o < 9; ++o) {
            const float dot = direction_x[o] * gx + direction_y[o] * gy;
            if (dot > best) {
                best = dot;
                b = o;
            } else if (-dot > best) {
                best = -dot;
                b = o + 9;
            }
        }
        const float v = std::sqrt(len);
        const long a = cols.cell[x] * 18L + b;
        const float vx0 = cols.vx0[x];
        const float vx1 = cols.vx1[x];
        upper[a] += w.vy1 * vx1 * v;
        lower[a] += w.vy0 * vx1 * v;
        upper[a + 18] += w.vy1 * vx0 * v;
        lower[a + 18] += w.vy0 * vx0 * v;
    }
}

// energy[j] = sum over o = 0..8 of (h[o] + h[o + 9])^2 for the cell j of a
// histogram row, added in order o = 0..8.
void cell_energy_row(const float* hist_row, long cell_cols, float* energy)
{
    for (long j = 0; j < cell_cols; ++j) {
        const float* h = hist_row + (j + 1) * 18;
        float e = 0;
        for (int o = 0; o < 9; ++o) {
            const float s = h[o] + h[o + 9];
            e += s * s;
        }
        energy[j] = e;
    }
}

// (lane 0 + lane 1) + (lane 2 + lane 3)
inline float lane_sum(__m128 x)
{
    const __m128 pairs = _mm_add_ps(x, _mm_shuffle_ps(x, x, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtss_f32(_mm_add_ss(pairs, _mm_movehl_ps(pairs, pairs)));
}

// The 31 features of one cell row from its histogram row and the energies of
// the cell rows above (e0), itself (e1) and below (e2).
void feature_row(const float* hist_row, const float* e0, const float* e1, const float* e2,
                 long feature_cols, float* const* out)
{
    const __m128 eps = _mm_set1_ps(0.0001f);
    const __m128 truncation = _mm_set1_ps(0.2f);
    const __m128 half = _mm_set1_ps(0.1f);
    const __m128 texture_scale = _mm_set1_ps(static_cast<float>(2 * 0.2357));

    for (long x = 0; x < feature_cols; ++x) {
        // Lanes: the blocks down-right, up-right, down-left and up-left of
        // cell column x + 1; z1..z4 their top-left, top-right, bottom-left and
        // bottom-right cells.
        const __m128 z1 = _mm_setr_ps(e1[x + 1], e0[x + 1], e1[x], e0[x]);
        const __m128 z2 = _mm_setr_ps(e1[x + 2], e0[x + 2], e1[x + 1], e0[x + 1]);
        const __m128 z3 = _mm_setr_ps(e2[x + 1], e1[x + 1], e2[x], e1[x]);
        const __m128 z4 = _mm_setr_ps(e2[x + 2], e1[x + 2], e2[x + 1], e1[x + 1]);
        const __m128 sum = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_add_ps(z1, z2), z3), z4), eps);
        const __m128 nn = _mm_mul_ps(truncation, _mm_sqrt_ps(sum));
        const __m128 n = _mm_div_ps(half, nn);

        const float* h = hist_row + (x + 2) * 18;
        __m128 t = _mm_setzero_ps();
        for (int o = 0; o < 18; o += 3) {
            const __m128 h0 = _mm_mul_ps(_mm_min_ps(_mm_set1_ps(h[o]), nn), n);
            const __m128 h1 = _mm_mul_ps(_mm_min_ps(_mm_set1_ps(h[o + 1]), nn), n);
            const __m128 h2 = _mm_mul_ps(_mm_min_ps(_mm_set1_ps(h[o + 2]), nn), n);
            out[o][x] = lane_sum(h0);
            out[o + 1][x] = lane_sum(h1);
            out[o + 2][x] = lane_sum(h2);
            t = _mm_add_ps(t, _mm_add_ps(_mm_add_ps(h0, h1), h2));
        }
        t = _mm_mul_ps(t, texture_scale);

        for (int o = 0; o < 9; ++o) {
            const __m128 s = _mm_mul_ps(_mm_min_ps(_mm_set1_ps(h[o] + h[o + 9]), nn), n);
            out[18 + o][x] = lane_sum(s);
        }

        alignas(16) float texture[4];
        _mm_store_ps(texture, t);
        out[27][x] = texture[0];
        out[28][x] = texture[1];
        out[29][x] = texture[2];
        out[30][x] = texture[3];
    }
}

}  // namespace

void extract_feature_rows(const dlib::array2d<unsigned char>& image, const fhog_layout& layout,
                          const column_weights& cols, member_scratch& scratch,
                          fhog_planes& planes, int row_offset, int col_offset,
                          iteration_range rows)
{
    if (rows.empty())
        return;
    // Histogram row r + 1 holds cell row r. Feature row f describes cell row
    // f + 1 and reads the energies of cell rows f .. f + 2.
    const long first_hist = rows.begin + 1;
    const long end_hist = rows.end + 3;
    const long row_floats = (layout.cell_cols + 2) * 18;
    float* const sink = scratch.hist.data() + 4 * row_floats;
    auto hist_row = [&](long r) { return scratch.hist.data() + (r & 3) * row_floats; };
    auto energy_row = [&](long r) { return scratch.energy.data() + (r & 3) * layout.cell_cols; };

    long cleared_end = first_hist;  // histogram rows below this one are zeroed or voted
    long energy_end = first_hist;   // energies below this row are computed
    long next_feature = rows.begin;

    auto clear_through = [&](long r) {
        for (; cleared_end <= r && cleared_end < end_hist; ++cleared_end)
            std::fill_n(hist_row(cleared_end), row_floats, 0.0f);
    };
    // Histogram rows up to r have all their votes: their energies, and every
    // feature row whose three energy rows are then known.
    auto complete_through = [&](long r) {
        r = std::min(r, end_hist - 1);
        for (; energy_end <= r; ++energy_end) {
            clear_through(energy_end);
            cell_energy_row(hist_row(energy_end), layout.cell_cols, energy_row(energy_end));
            for (; next_feature < rows.end && next_feature + 3 < energy_end + 1; ++next_feature) {
                float* out[31];
                for (int p = 0; p < 31; ++p)
                    out[p] = &planes[p][next_feature + row_offset][col_offset];
                feature_row(hist_row(next_feature + 2), energy_row(next_feature + 1),
                            energy_row(next_feature + 2), energy_row(next_feature + 3),
                            layout.feature_cols, out);
            }
        }
    };

    // Pixel row y votes into histogram rows iy + 1 and iy + 2; the block needs
    // those with iy from first_hist - 2 to end_hist - 2. Rows before
    // (k - 1) * cell_size have iy < k.
    const long first_iy = first_hist - 2;
    long y = std::max(1L, (first_iy - 1) * layout.cell_size);
    for (; y < layout.vote_row_end; ++y) {
        const row_weights w = make_row_weights(y, layout.cell_size);
        if (w.iy < first_iy)
            continue;
        if (w.iy > end_hist - 2)
            break;
        complete_through(w.iy);
        clear_through(w.iy + 2);
        float* upper = w.iy + 1 >= first_hist && w.iy + 1 < end_hist ? hist_row(w.iy + 1) : sink;
        float* lower = w.iy + 2 < end_hist ? hist_row(w.iy + 2) : sink;
        vote_pixel_row(image, y, layout, cols, w, upper, lower);
    }
    complete_through(end_hist - 1);
}

}  // namespace velmar
