/*
 * Resizes a photo bilinearly, one output row per call, with SSE2 handling four floats at a time.
 * The constructor works out the left source pixel and weight of each output column once; row()
 * finds the two photo rows around y, has across() mix each one horizontally, then mixes the two
 * results vertically. Each thread keeps its own pair of mixed rows, picked by its OpenMP number,
 * so ascending rows reuse earlier work without locks.
 */
#include "bilinear_rows.h"

#include <algorithm>

#include <emmintrin.h>
#include <omp.h>

namespace velmar {

bilinear_rows::bilinear_rows(const dlib::array2d<dlib::rgb_pixel>& image, long rows, long cols, int threads)
    : image_(image),
      cols_(cols),
      y_scale_((image.nr() - 1) / static_cast<double>(std::max(rows - 1, 1L))),
      left_(static_cast<std::size_t>(cols)),
      weight_(static_cast<std::size_t>(cols)),
      made_(static_cast<std::size_t>(std::max(threads, 1)))
{
    const double x_scale = (image.nc() - 1) / static_cast<double>(std::max(cols - 1, 1L));
    for (long c = 0; c < cols; ++c) {
        // With nc = 4 and cols = 3 the scale is 1.5: x is 0, 1.5 and 3, left_ is 0, 1 and 3, and
        // the weights are 0, 0.5 and 0.
        const double x = c * x_scale;
        const auto i = static_cast<std::size_t>(c);
        left_[i] = std::min(static_cast<long>(x), image.nc() - 1);
        weight_[i] = static_cast<float>(x - left_[i]);
    }
}

// Photo row `source` mixed across, kept beside the one made before unless
// that is `keep`.
const float* bilinear_rows::across(mixed_across& made, long source, long keep)
{
    for (int k = 0; k < 2; ++k)
        if (made.source[k] == source)
            return made.values[k].data();
    // The slot holding `keep` must survive, because row() still holds a pointer into it. Otherwise
    // the lower photo row goes: with rows 3 and 4 held, a request for 6 replaces 3.
    const int k = made.source[0] == keep ? 1 : made.source[1] == keep ? 0 : made.source[0] < made.source[1] ? 0 : 1;
    const long nc = image_.nc();
    // The row's values as floats, one beyond, so that a pixel's three load
    // as four.
    made.floats.resize(static_cast<std::size_t>(3 * nc + 1));
    const auto* bytes = reinterpret_cast<const unsigned char*>(&image_[source][0]);
    float* f = made.floats.data();
    const __m128i zero = _mm_setzero_si128();
    long i = 0;
    for (; i + 16 <= 3 * nc; i += 16) {
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
        const __m128i lo = _mm_unpacklo_epi8(b, zero), hi = _mm_unpackhi_epi8(b, zero);
        _mm_storeu_ps(f + i, _mm_cvtepi32_ps(_mm_unpacklo_epi16(lo, zero)));
        _mm_storeu_ps(f + i + 4, _mm_cvtepi32_ps(_mm_unpackhi_epi16(lo, zero)));
        _mm_storeu_ps(f + i + 8, _mm_cvtepi32_ps(_mm_unpacklo_epi16(hi, zero)));
        _mm_storeu_ps(f + i + 12, _mm_cvtepi32_ps(_mm_unpackhi_epi16(hi, zero)));
    }
    for (; i < 3 * nc; ++i)
        f[i] = bytes[i];
    // The last pixel's load of four floats starts at 3 * nc - 3, so it reads this element too.
    f[3 * nc] = 0.0f;

    // Each column's two pixels mixed, blue, green and red, one beyond.
    std::vector<float>& out = made.values[k];
    out.resize(static_cast<std::size_t>(3 * cols_ + 1));
    for (long c = 0; c < cols_; ++c) {
        const auto ci = static_cast<std::size_t>(c);
        const long l = left_[ci], r = std::min(l + 1, nc - 1);
        const __m128 p = _mm_loadu_ps(f + 3 * l), q = _mm_loadu_ps(f + 3 * r);
        const __m128 mixed = _mm_add_ps(p, _mm_mul_ps(_mm_set1_ps(weight_[ci]), _mm_sub_ps(q, p)));
        // Lanes 0 and 2 change places. The fourth float stored is overwritten by the next column,
        // and for the last column it lands in the spare element.
        _mm_storeu_ps(out.data() + 3 * c, _mm_shuffle_ps(mixed, mixed, _MM_SHUFFLE(3, 0, 1, 2)));
    }
    made.source[k] = source;
    return out.data();
}

void bilinear_rows::row(long y, float* out)
{
    mixed_across& made = made_[static_cast<std::size_t>(omp_get_thread_num())];
    const double sy = y * y_scale_;
    const long top = std::min(static_cast<long>(sy), image_.nr() - 1);
    const long bottom = std::min(top + 1, image_.nr() - 1);
    const float down = static_cast<float>(sy - top);
    const float* t = across(made, top, -1);
    const float* b = across(made, bottom, top);
    // A mix of values of 0 and more is never below 0, so dropping the
    // fraction floors it.
    const __m128 d = _mm_set1_ps(down), half = _mm_set1_ps(0.5f);
    const long n = 3 * cols_;
    long i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128 tv = _mm_loadu_ps(t + i), bv = _mm_loadu_ps(b + i);
        const __m128 v = _mm_add_ps(_mm_add_ps(tv, _mm_mul_ps(d, _mm_sub_ps(bv, tv))), half);
        _mm_storeu_ps(out + i, _mm_cvtepi32_ps(_mm_cvttps_epi32(v)));
    }
    // The last n % 4 values go singly, since a store of four would write past out[3 * cols - 1].
    for (; i < n; ++i)
        out[i] = static_cast<float>(static_cast<int>(t[i] + down * (b[i] - t[i]) + 0.5f));
}

}  // namespace velmar
