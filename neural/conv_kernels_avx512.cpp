// Built with -mavx512f: the row kernels with sixteen output channels per
// vector and up to 24 accumulators, twice the AVX2 kernels' width and
// register file, in the same scheme (one broadcast input value and one
// loaded weight vector feed many fused multiply-adds).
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

namespace avx512_kernels {

namespace {

// P output columns from x0, V vectors of sixteen channels each
// (P * V <= 24); taps[t] is the input offset of the t-th (ky, kx, ci) in the
// order of the weights. Named accumulators, as GCC keeps an array of vectors
// in memory across the loop.
#define VELMAR_ACCUMULATORS(X) \
    X(0) X(1) X(2) X(3) X(4) X(5) X(6) X(7) X(8) X(9) X(10) X(11) \
    X(12) X(13) X(14) X(15) X(16) X(17) X(18) X(19) X(20) X(21) X(22) X(23)

template <int V, int P>
inline void block(const conv_layer& layer, const conv_input& in, const long* taps, long first_tap,
                  long end_tap, bool last, long x0, float* out, long out_step, long c0)
{
    static_assert(P * V <= 24, "24 accumulators at most");
    const long outs = layer.out_stride;
    const long step = layer.stride * in.pixel_step;
    const float* bias = layer.bias.data() + c0;
    // Taps from first_tap on add to what the earlier taps left in `out`.
    float* const partial = out + x0 * out_step + c0;
#define VELMAR_INIT(i) \
    __m512 acc##i = (i) >= P * V ? _mm512_setzero_ps() \
                : first_tap == 0 ? _mm512_loadu_ps(bias + 16 * ((i) % V)) \
                                 : _mm512_loadu_ps(partial + ((i) / V) * out_step + 16 * ((i) % V));
    VELMAR_ACCUMULATORS(VELMAR_INIT)
#undef VELMAR_INIT
    const float* w = layer.weights.data() + first_tap * outs + c0;
    const float* window = in.data + x0 * step;
    for (long t = first_tap; t < end_tap; ++t, w += outs) {
        const float* src = window + taps[t];
        __m512 wv[V];
        for (int v = 0; v < V; ++v)
            wv[v] = _mm512_loadu_ps(w + 16 * v);
        // Each column's value is broadcast where its first product needs it
        // (loaded all first, they push accumulators onto the stack).
        __m512 a = _mm512_setzero_ps();
#define VELMAR_FMA(i) \
        if constexpr ((i) < P * V) { \
            if constexpr ((i) % V == 0) \
                a = _mm512_set1_ps(src[((i) / V) * step]); \
            acc##i = _mm512_fmadd_ps(a, wv[(i) % V], acc##i); \
        }
        VELMAR_ACCUMULATORS(VELMAR_FMA)
#undef VELMAR_FMA
    }
    const __m512 zero = _mm512_setzero_ps();
    const bool relu = layer.relu && last;
#define VELMAR_STORE(i) \
    if constexpr ((i) < P * V) \
        _mm512_storeu_ps(out + (x0 + (i) / V) * out_step + c0 + 16 * ((i) % V), \
                         relu ? _mm512_maskz_max_ps(0xFFFF, acc##i, zero) : acc##i);
    VELMAR_ACCUMULATORS(VELMAR_STORE)
#undef VELMAR_STORE
}

#undef VELMAR_ACCUMULATORS

// This unit's blocks, for the shared loops.
struct avx512_block {
    static constexpr int lanes = 16;
    template <int V, int P>
    static void block(const conv_layer& layer, const conv_input& in, const long* taps, long first_tap,
                      long end_tap, bool last, long x0, float* out, long out_step, long c0)
    {
        ::velmar::avx512_kernels::block<V, P>(layer, in, taps, first_tap, end_tap, last, x0, out, out_step, c0);
    }
};

template <int V, int P>
void rows(const conv_layer& layer, const conv_input& in, float* out, long out_step, long width)
{
    kernel_rows<avx512_block, V, P>(layer, in, out, out_step, width);
}

template <int V, int P>
void channel_blocks(const conv_layer& layer, const conv_input& in, float* out, long out_step,
                    long width)
{
    kernel_channel_blocks<avx512_block, V, P>(layer, in, out, out_step, width);
}

inline float sum16(__m512 v)
{
    float lanes[16];
    _mm512_storeu_ps(lanes, v);
    float s = 0;
    for (int i = 0; i < 16; ++i)
        s += lanes[i];
    return s;
}

// A single output channel over a channels-last input: a dot product per
// column, the channels beyond the last whole vector under a mask.
void single_channel(const conv_layer& layer, const conv_input& in, float* out, long out_step,
                    long width)
{
    const int channels = layer.in_channels;
    const int vectors = channels / 16;
    const __mmask16 rest = static_cast<__mmask16>((1u << (channels % 16)) - 1);
    const long step = layer.stride * in.pixel_step;
    for (long x = 0; x < width; ++x) {
        __m512 acc0 = _mm512_setzero_ps(), acc1 = _mm512_setzero_ps();
        const float* w = layer.weights.data();
        const float* window = in.data + x * step;
        for (int ky = 0; ky < layer.size; ++ky)
            for (int kx = 0; kx < layer.size; ++kx, w += channels) {
                const float* tap = window + ky * in.row_step + kx * in.pixel_step;
                int v = 0;
                for (; v < vectors; ++v)
                    acc0 = _mm512_fmadd_ps(_mm512_loadu_ps(tap + 16 * v), _mm512_loadu_ps(w + 16 * v), acc0);
                if (rest)
                    acc1 = _mm512_fmadd_ps(_mm512_maskz_loadu_ps(rest, tap + 16 * v),
                                           _mm512_maskz_loadu_ps(rest, w + 16 * v), acc1);
            }
        const float v = layer.bias[0] + sum16(_mm512_add_ps(acc0, acc1));
        out[x * out_step] = layer.relu && v < 0 ? 0.0f : v;
    }
}

void row(const conv_layer& layer, const conv_input& in, float* out, long out_step, long width);

// This unit's vectors, for Winograd's transforms (neural/winograd_loops.h)
// and the single output channel (neural/score_loops.h).
struct avx512_vectors {
    static constexpr int lanes = 16;
    static constexpr int registers = 32;
    static constexpr int accumulators = 24;
    using vec = __m512;
    static vec load(const float* p) { return _mm512_loadu_ps(p); }
    static void hold(vec& v) { asm("" : "+v"(v)); }
    static void store(float* p, vec v) { _mm512_storeu_ps(p, v); }
    static vec broadcast(const float* p) { return _mm512_set1_ps(*p); }
    static vec fmadd(vec a, vec b, vec c) { return _mm512_fmadd_ps(a, b, c); }
    static vec zero() { return _mm512_setzero_ps(); }
    // (_mm512_max_ps trips GCC 12's uninitialized-value warning.)
    static vec max(vec a, vec b) { return _mm512_mask_blend_ps(_mm512_cmp_ps_mask(a, b, _CMP_LT_OQ), a, b); }
    static void row(const conv_layer& layer, const conv_input& in, float* out, long out_step, long width)
    {
        ::velmar::avx512_kernels::row(layer, in, out, out_step, width);
    }
};

void row(const conv_layer& layer, const conv_input& in, float* out, long out_step, long width)
{
    switch (layer.out_stride) {
    case 16: return rows<1, 12>(layer, in, out, out_step, width);
    // Many taps' weights 16 KiB at a time, as in the AVX2 unit.
    case 32: return channel_blocks<2, 12>(layer, in, out, out_step, width);
    case 48: return rows<3, 8>(layer, in, out, out_step, width);
    case 1:
        if (score_loops<avx512_vectors>::fits(layer, in))
            return score_loops<avx512_vectors>::run(layer, in, out, nullptr, out_step, width);
        if (in.channel_step == 1)
            return single_channel(layer, in, out, out_step, width);
        break;
    default:
        if (layer.out_stride % 64 == 0)
            return channel_blocks<4, 6>(layer, in, out, out_step, width);
        break;
    }
    portable_conv_kernels().row(layer, in, out, out_step, width);
}

void winograd_rows(const conv_layer& layer, const conv_input& in, float* out0, float* out1, long out_step,
                   long width, float* scratch)
{
    winograd_loops<avx512_vectors>::run(layer, in, out0, out1, out_step, width, scratch);
}

}  // namespace

extern const conv_kernels kernels{row, "AVX-512", avx2_bilinear::rows, winograd_rows,
                                  score_loops<avx512_vectors>::rows};

}  // namespace avx512_kernels

}  // namespace velmar
