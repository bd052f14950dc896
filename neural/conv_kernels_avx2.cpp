// Built with -mavx2 -mfma: the row kernels with eight output channels per
// vector and several output columns per pass, so that one broadcast input
// value and one loaded weight vector feed many fused multiply-adds.
#include <immintrin.h>

#include "conv_kernels.h"
#include "face_net.h"

namespace velmar {

const conv_kernels& portable_conv_kernels();

namespace avx2_fma_kernels {

namespace {

// P output columns from x0, V vectors of eight channels each.
template <int V, int P>
inline void block(const conv_layer& layer, const conv_input& in, long x0, float* out,
                  long out_step)
{
    const long outs = layer.out_stride;
    const long step = layer.stride * in.pixel_step;
    __m256 acc[P][V];
    for (int v = 0; v < V; ++v) {
        const __m256 b = _mm256_loadu_ps(layer.bias.data() + 8 * v);
        for (int p = 0; p < P; ++p)
            acc[p][v] = b;
    }
    const float* w = layer.weights.data();
    const float* window = in.data + x0 * step;
    for (int ky = 0; ky < layer.size; ++ky)
        for (int kx = 0; kx < layer.size; ++kx) {
            const float* tap = window + ky * in.row_step + kx * in.pixel_step;
            for (int ci = 0; ci < layer.in_channels; ++ci, w += outs) {
                const float* src = tap + ci * in.channel_step;
                if constexpr (V <= 2) {
                    __m256 wv[V];
                    for (int v = 0; v < V; ++v)
                        wv[v] = _mm256_loadu_ps(w + 8 * v);
                    for (int p = 0; p < P; ++p) {
                        const __m256 a = _mm256_broadcast_ss(src + p * step);
                        for (int v = 0; v < V; ++v)
                            acc[p][v] = _mm256_fmadd_ps(a, wv[v], acc[p][v]);
                    }
                } else {
                    __m256 a[P];
                    for (int p = 0; p < P; ++p)
                        a[p] = _mm256_broadcast_ss(src + p * step);
                    for (int v = 0; v < V; ++v) {
                        const __m256 wv = _mm256_loadu_ps(w + 8 * v);
                        for (int p = 0; p < P; ++p)
                            acc[p][v] = _mm256_fmadd_ps(a[p], wv, acc[p][v]);
                    }
                }
            }
        }
    const __m256 zero = _mm256_setzero_ps();
    for (int p = 0; p < P; ++p)
        for (int v = 0; v < V; ++v) {
            const __m256 r = layer.relu ? _mm256_max_ps(acc[p][v], zero) : acc[p][v];
            _mm256_storeu_ps(out + (x0 + p) * out_step + 8 * v, r);
        }
}

template <int V, int P>
void rows(const conv_layer& layer, const conv_input& in, float* out, long out_step, long width)
{
    long x = 0;
    for (; x + P <= width; x += P)
        block<V, P>(layer, in, x, out, out_step);
    for (; x < width; ++x)
        block<V, 1>(layer, in, x, out, out_step);
}

inline float sum8(__m256 v)
{
    const __m128 s = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    const __m128 t = _mm_add_ps(s, _mm_movehl_ps(s, s));
    return _mm_cvtss_f32(_mm_add_ss(t, _mm_shuffle_ps(t, t, 1)));
}

// A single output channel over a channels-last input: a dot product per column.
void single_channel(const conv_layer& layer, const conv_input& in, float* out, long out_step,
                    long width)
{
    const int channels = layer.in_channels;
    const int vectors = channels / 8;
    const long step = layer.stride * in.pixel_step;
    for (long x = 0; x < width; ++x) {
        __m256 acc0 = _mm256_setzero_ps(), acc1 = _mm256_setzero_ps();
        float rest = 0;
        const float* w = layer.weights.data();
        const float* window = in.data + x * step;
        for (int ky = 0; ky < layer.size; ++ky)
            for (int kx = 0; kx < layer.size; ++kx, w += channels) {
                const float* tap = window + ky * in.row_step + kx * in.pixel_step;
                int v = 0;
                for (; v + 1 < vectors; v += 2) {
                    acc0 = _mm256_fmadd_ps(_mm256_loadu_ps(tap + 8 * v), _mm256_loadu_ps(w + 8 * v), acc0);
                    acc1 = _mm256_fmadd_ps(_mm256_loadu_ps(tap + 8 * v + 8),
                                           _mm256_loadu_ps(w + 8 * v + 8), acc1);
                }
                if (v < vectors)
                    acc0 = _mm256_fmadd_ps(_mm256_loadu_ps(tap + 8 * v), _mm256_loadu_ps(w + 8 * v), acc0);
                for (int ci = vectors * 8; ci < channels; ++ci)
                    rest += tap[ci] * w[ci];
            }
        const float v = layer.bias[0] + sum8(_mm256_add_ps(acc0, acc1)) + rest;
        out[x * out_step] = layer.relu && v < 0 ? 0.0f : v;
    }
}

void row(const conv_layer& layer, const conv_input& in, float* out, long out_step, long width)
{
    switch (layer.out_stride) {
    case 16: return rows<2, 6>(layer, in, out, out_step, width);
    case 32: return rows<4, 3>(layer, in, out, out_step, width);
    case 48: return rows<6, 2>(layer, in, out, out_step, width);
    case 1:
        if (in.channel_step == 1)
            return single_channel(layer, in, out, out_step, width);
        break;
    default: break;
    }
    portable_conv_kernels().row(layer, in, out, out_step, width);
}

}  // namespace

extern const conv_kernels kernels{row, "AVX2+FMA"};

}  // namespace avx2_fma_kernels

}  // namespace velmar
