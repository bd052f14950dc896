// Built with -mavx2 and -ffp-contract=off: the input pyramid's
// interpolation eight columns at a time, each lane rounded as the portable
// loop rounds it (a product, then a sum: never one fused multiply-add).
#include <immintrin.h>

#include "conv_kernels.h"

namespace velmar {

namespace avx2_bilinear {

// The eight columns of a block read the row above and below at
// base + offsets[i] and one further; offsets + 1 < 16, so two loads of
// eight floats from base hold them all, and each lane picks its own with
// a permute of each load and a blend.
void rows(const bilinear_columns& in, float* out)
{
    const __m256 tb = _mm256_set1_ps(in.tb), inv_tb = _mm256_set1_ps(in.inv_tb);
    const __m256i eight = _mm256_set1_epi32(7);
    long c = 0;
    for (; c + 8 <= in.count; c += 8) {
        const int base = in.left[c];
        const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in.offsets + c));
        const __m256i e = _mm256_add_epi32(d, _mm256_set1_epi32(1));
        const __m256 high_d = _mm256_castsi256_ps(_mm256_cmpgt_epi32(d, eight));
        const __m256 high_e = _mm256_castsi256_ps(_mm256_cmpgt_epi32(e, eight));
        const auto pick = [&](const float* row, __m256i at, __m256 high) {
            const __m256 low_half = _mm256_permutevar8x32_ps(_mm256_loadu_ps(row + base), at);
            const __m256 high_half = _mm256_permutevar8x32_ps(_mm256_loadu_ps(row + base + 8), at);
            return _mm256_blendv_ps(low_half, high_half, high);
        };
        const __m256 tl = pick(in.top, d, high_d), tr = pick(in.top, e, high_e);
        const __m256 bl = pick(in.bottom, d, high_d), br = pick(in.bottom, e, high_e);
        const __m256 lr = _mm256_loadu_ps(in.lr + c), inv_lr = _mm256_loadu_ps(in.inv_lr + c);
        const __m256 tlf = _mm256_mul_ps(inv_tb, inv_lr), trf = _mm256_mul_ps(inv_tb, lr);
        const __m256 blf = _mm256_mul_ps(tb, inv_lr), brf = _mm256_mul_ps(tb, lr);
        __m256 sum = _mm256_add_ps(_mm256_mul_ps(tlf, tl), _mm256_mul_ps(trf, tr));
        sum = _mm256_add_ps(sum, _mm256_mul_ps(blf, bl));
        sum = _mm256_add_ps(sum, _mm256_mul_ps(brf, br));
        _mm256_storeu_ps(out + c, sum);
    }
    bilinear_columns rest = in;
    rest.left += c;
    rest.offsets += c;
    rest.lr += c;
    rest.inv_lr += c;
    rest.count -= c;
    portable_bilinear_rows(rest, out + c);
}

}  // namespace avx2_bilinear

}  // namespace velmar
