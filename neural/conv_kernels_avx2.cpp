// Built with -mavx2 -mfma: the row kernels with eight output channels per
// vector and several output columns per pass, so that one broadcast input
// value and one loaded weight vector feed many fused multiply-adds.
#include <immintrin.h>

#include <algorithm>
#include <vector>

#include "conv_kernels.h"
#include "conv_row_loops.h"
#include "face_net.h"
#include "score_loops.h"
#include "winograd_loops.h"

namespace velmar {

namespace avx2_bilinear {
void rows(const bilinear_columns& in, float* out);
}

const conv_kernels& portable_conv_kernels();

namespace avx2_fma_kernels {

namespace {

// P output columns from x0, V vectors of eight channels each (P * V <= 12);
// taps[t] is the input offset of the t-th (ky, kx, ci) in the order of the
// weights. The accumulators are named variables, not an array: GCC keeps an
// array of vectors in memory across the loop.
#define VELMAR_ACCUMULATORS(X) X(0) X(1) X(2) X(3) X(4) X(5) X(6) X(7) X(8) X(9) X(10) X(11)

template <int V, int P>
inline void block(const conv_layer& layer, const conv_input& in, const long* taps, long first_tap,
                  long end_tap, bool last, long x0, float* out, long out_step, long c0)
{
    static_assert(P * V <= 12, "twelve accumulators at most");
    const long outs = layer.out_stride;
    const long step = layer.stride * in.pixel_step;
    const float* bias = layer.bias.data() + c0;
    // Taps from first_tap on add to what the earlier taps left in `out`.
    float* const partial = out + x0 * out_step + c0;
#define VELMAR_INIT(i) \
    __m256 acc##i = (i) >= P * V ? _mm256_setzero_ps() \
                : first_tap == 0 ? _mm256_loadu_ps(bias + 8 * ((i) % V)) \
                                 : _mm256_loadu_ps(partial + ((i) / V) * out_step + 8 * ((i) % V));
    VELMAR_ACCUMULATORS(VELMAR_INIT)
#undef VELMAR_INIT
    const float* w = layer.weights.data() + first_tap * outs + c0;
    const float* window = in.data + x0 * step;
    for (long t = first_tap; t < end_tap; ++t, w += outs) {
        const float* src = window + taps[t];
        __m256 wv[V];
        for (int v = 0; v < V; ++v)
            wv[v] = _mm256_loadu_ps(w + 8 * v);
        // Each column's value is broadcast where its first product needs it:
        // with all of them loaded first, twelve accumulators, the weights and
        // six broadcasts overflow the sixteen registers and GCC keeps four
        // accumulators on the stack.
        __m256 a = _mm256_setzero_ps();
#define VELMAR_FMA(i) \
        if constexpr ((i) < P * V) { \
            if constexpr ((i) % V == 0) \
                a = _mm256_broadcast_ss(src + ((i) / V) * step); \
            acc##i = _mm256_fmadd_ps(a, wv[(i) % V], acc##i); \
        }
        VELMAR_ACCUMULATORS(VELMAR_FMA)
#undef VELMAR_FMA
    }
    const __m256 zero = _mm256_setzero_ps();
    const bool relu = layer.relu && last;
#define VELMAR_STORE(i) \
    if constexpr ((i) < P * V) \
        _mm256_storeu_ps(out + (x0 + (i) / V) * out_step + c0 + 8 * ((i) % V), \
                         relu ? _mm256_max_ps(acc##i, zero) : acc##i);
    VELMAR_ACCUMULATORS(VELMAR_STORE)
#undef VELMAR_STORE
}

#undef VELMAR_ACCUMULATORS

// This unit's blocks, for the shared loops.
struct avx2_block {
    static constexpr int lanes = 8;
    template <int V, int P>
    static void block(const conv_layer& layer, const conv_input& in, const long* taps, long first_tap,
                      long end_tap, bool last, long x0, float* out, long out_step, long c0)
    {
        ::velmar::avx2_fma_kernels::block<V, P>(layer, in, taps, first_tap, end_tap, last, x0, out, out_step, c0);
    }
};

template <int V, int P>
void rows(const conv_layer& layer, const conv_input& in, float* out, long out_step, long width)
{
    kernel_rows<avx2_block, V, P>(layer, in, out, out_step, width);
}

template <int V, int P>
void channel_blocks(const conv_layer& layer, const conv_input& in, float* out, long out_step,
                    long width)
{
    kernel_channel_blocks<avx2_block, V, P>(layer, in, out, out_step, width);
}

void row(const conv_layer& layer, const conv_input& in, float* out, long out_step, long width);

// This unit's vectors, for Winograd's transforms (neural/winograd_loops.h)
// and the single output channel (neural/score_loops.h).
struct avx2_vectors {
    static constexpr int lanes = 8;
    static constexpr int registers = 16;
    static constexpr int accumulators = 12;
    using vec = __m256;
    static vec load(const float* p) { return _mm256_loadu_ps(p); }
    static void hold(vec& v) { asm("" : "+x"(v)); }
    static void store(float* p, vec v) { _mm256_storeu_ps(p, v); }
    static vec broadcast(const float* p) { return _mm256_broadcast_ss(p); }
    static vec fmadd(vec a, vec b, vec c) { return _mm256_fmadd_ps(a, b, c); }
    static vec zero() { return _mm256_setzero_ps(); }
    static vec max(vec a, vec b) { return _mm256_max_ps(a, b); }
    static void row(const conv_layer& layer, const conv_input& in, float* out, long out_step, long width)
    {
        ::velmar::avx2_fma_kernels::row(layer, in, out, out_step, width);
    }
};

void row(const conv_layer& layer, const conv_input& in, float* out, long out_step, long width)
{
    switch (layer.out_stride) {
    case 16: return rows<2, 6>(layer, in, out, out_step, width);
    // 32 channels of many taps (the face net's stride-2 layers: 51 and 102
    // KiB of weights) go 16 KiB of weights at a time, which stay in the
    // first-level cache while the columns go by; a few taps' weights go in
    // one pass either way.
    case 32: return channel_blocks<4, 3>(layer, in, out, out_step, width);
    case 48: return rows<6, 2>(layer, in, out, out_step, width);
    case 1:
        if (score_loops<avx2_vectors>::fits(layer, in))
            return score_loops<avx2_vectors>::run(layer, in, out, nullptr, out_step, width);
        break;
    default:
        if (layer.out_stride % 32 == 0)
            return channel_blocks<4, 3>(layer, in, out, out_step, width);
        break;
    }
    portable_conv_kernels().row(layer, in, out, out_step, width);
}

void winograd_rows(const conv_layer& layer, const conv_input& in, float* out0, float* out1, long out_step,
                   long width, float* scratch)
{
    winograd_loops<avx2_vectors>::run(layer, in, out0, out1, out_step, width, scratch);
}

}  // namespace

extern const conv_kernels kernels{row, "AVX2+FMA", avx2_bilinear::rows, winograd_rows,
                                  score_loops<avx2_vectors>::rows};

}  // namespace avx2_fma_kernels

}  // namespace velmar
