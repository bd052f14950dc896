// The convolution rows of the YuNet runner, written once and compiled for
// each instruction set (neural/yunet_kernels*.cpp include this file inside
// a namespace of their own). Plain loops over the channels, which the
// compiler turns into vectors of the set's width; channel counts the net
// has are fixed at compile time so that those loops have no remainder.
//
// Every value: the bias, then the window's products in the order ky, kx,
// input channel, each added as it comes.
#include "yunet_kernels.h"
#include "yunet_net.h"

namespace {

using velmar::yunet_layer;
using velmar::yunet_map_view;

// Local, so that no out-of-line copy of a library template built for one
// set is taken by the linker for another.
inline float relu(float v) { return v > 0.0f ? v : 0.0f; }

// One output pixel of a convolution, every tap checked against the
// input's edges.
template <int CO>
void edge_pixel(const yunet_layer& layer, const yunet_map_view& in, long y, long x, float* o)
{
    const int co_n = CO > 0 ? CO : layer.out_channels;
    const int ci_n = layer.depthwise ? 1 : layer.in_channels;
    const int k = layer.size;
    const int pad = (k - 1) / 2;
    const long s = layer.stride;
    const float* w = layer.weights.data();
    float acc[CO > 0 ? CO : 256];
    for (int co = 0; co < co_n; ++co)
        acc[co] = layer.bias[static_cast<std::size_t>(co)];
    for (int ky = 0; ky < k; ++ky) {
        const long iy = y * s + ky - pad;
        if (iy < 0 || iy >= in.rows)
            continue;
        for (int kx = 0; kx < k; ++kx) {
            const long ix = x * s + kx - pad;
            if (ix < 0 || ix >= in.cols)
                continue;
            const float* p = in.row(iy) + ix * in.channels;
            const float* kw = w + static_cast<long>((ky * k + kx) * ci_n) * co_n;
            if (layer.depthwise)
                for (int c = 0; c < co_n; ++c)
                    acc[c] += p[c] * kw[c];
            else
                for (int ci = 0; ci < ci_n; ++ci)
                    for (int co = 0; co < co_n; ++co)
                        acc[co] += p[ci] * kw[static_cast<long>(ci) * co_n + co];
        }
    }
    if (layer.relu)
        for (int co = 0; co < co_n; ++co)
            o[co] = relu(acc[co]);
    else
        for (int co = 0; co < co_n; ++co)
            o[co] = acc[co];
}

// The channels as vectors of the set's width: sixteen floats for AVX-512,
// eight for AVX2, four for SSE.
#if defined(__AVX512F__)
constexpr int vector_floats = 16;
#elif defined(__AVX2__)
constexpr int vector_floats = 8;
#else
constexpr int vector_floats = 4;
#endif
typedef float vec __attribute__((vector_size(vector_floats * 4)));

inline vec load_vec(const float* p)
{
    vec v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}

inline void store_vec(float* p, vec v) { __builtin_memcpy(p, &v, sizeof v); }

// P output pixels from x0 whose windows lie inside the input's columns, the
// rows outside it skipped, output channels c0 to c0 + CB of CO: the same
// sums as edge_pixel, the P pixels' accumulators held as vectors so that
// their multiply-adds overlap in registers. The kernel's side K, the input
// channels CI and whether it is depthwise (DW 1, dense 0) are fixed at
// compile time for the layers the net has (0, 0, -1: the layer's own).
template <int CO, int CB, int P, int K, int CI, int DW>
void inner_pixels_vec(const yunet_layer& layer, const yunet_map_view& in, long y, long x0, int c0, float* out)
{
    constexpr int L = CB / vector_floats;
    const bool depthwise = DW >= 0 ? DW == 1 : layer.depthwise;
    const int ci_n = depthwise ? 1 : CI > 0 ? CI : layer.in_channels;
    const int k = K > 0 ? K : layer.size;
    const int pad = (k - 1) / 2;
    const long s = layer.stride;
    const long step = s * in.channels;  // from one pixel's window to the next
    const float* w = layer.weights.data() + c0;
    vec acc[P][L];
    for (int l = 0; l < L; ++l) {
        const vec bias = load_vec(layer.bias.data() + c0 + l * vector_floats);
        for (int p = 0; p < P; ++p)
            acc[p][l] = bias;
    }
    for (int ky = 0; ky < k; ++ky) {
        const long iy = y * s + ky - pad;
        if (iy < 0 || iy >= in.rows)
            continue;
        const float* row = in.row(iy);
        for (int kx = 0; kx < k; ++kx) {
            const float* kw = w + static_cast<long>((ky * k + kx) * ci_n) * CO;
            const float* first = row + ((x0 * s) + kx - pad) * in.channels;
            if (depthwise) {
                for (int l = 0; l < L; ++l) {
                    const vec wv = load_vec(kw + l * vector_floats);
                    for (int p = 0; p < P; ++p)
                        acc[p][l] += load_vec(first + c0 + p * step + l * vector_floats) * wv;
                }
            } else {
                for (int ci = 0; ci < ci_n; ++ci) {
                    vec wv[L];
                    for (int l = 0; l < L; ++l)
                        wv[l] = load_vec(kw + ci * CO + l * vector_floats);
                    for (int p = 0; p < P; ++p) {
                        const float v = first[p * step + ci];
                        for (int l = 0; l < L; ++l)
                            acc[p][l] += v * wv[l];
                    }
                }
            }
        }
    }
    for (int p = 0; p < P; ++p)
        for (int l = 0; l < L; ++l) {
            vec v = acc[p][l];
            if (layer.relu)
                v = v > 0.0f ? v : 0.0f;
            store_vec(out + (x0 + p) * CO + c0 + l * vector_floats, v);
        }
}

// The same sums for a depthwise 3x3 of stride 1: one vector of channels at a
// time, each input column loaded once for the up to three pixels whose
// windows hold it (added to each in the order kx = 0, 1, 2, as above),
// where the loop above loads it once a tap. Measured on ten photos of
// 1.5 MP, one thread: AVX2+FMA 0.30 s to 0.24 s, AVX-512 a little faster;
// the portable set slower, so it keeps the loop above.
template <int CO, int CB, int P>
void depthwise3_pixels_vec(const yunet_layer& layer, const yunet_map_view& in, long y, long x0, int c0, float* out)
{
    constexpr int L = CB / vector_floats;
    for (int l = 0; l < L; ++l) {
        const int c = c0 + l * vector_floats;
        const vec bias = load_vec(layer.bias.data() + c);
        vec acc[P];
        for (int p = 0; p < P; ++p)
            acc[p] = bias;
        for (int ky = 0; ky < 3; ++ky) {
            const long iy = y + ky - 1;
            if (iy < 0 || iy >= in.rows)
                continue;
            const float* column = in.row(iy) + (x0 - 1) * in.channels + c;
            const float* kw = layer.weights.data() + ky * 3 * CO + c;
            const vec w0 = load_vec(kw), w1 = load_vec(kw + CO), w2 = load_vec(kw + 2 * CO);
            for (int j = 0; j < P + 2; ++j) {
                const vec v = load_vec(column + j * in.channels);
                if (j < P)
                    acc[j] += v * w0;
                if (j >= 1 && j <= P)
                    acc[j - 1] += v * w1;
                if (j >= 2)
                    acc[j - 2] += v * w2;
            }
        }
        for (int p = 0; p < P; ++p) {
            vec v = acc[p];
            if (layer.relu)
                v = v > 0.0f ? v : 0.0f;
            store_vec(out + (x0 + p) * CO + c, v);
        }
    }
}

// Output channels a block of inner pixels holds at once. AVX-512's 32
// registers hold all of a pixel's channels (up to four vectors) beside the
// accumulators; with AVX2's sixteen, the weights of 64 or 32 channels and
// their accumulators would not fit, so that set takes two vectors of
// channels at a time, which measured a tenth faster. The portable set
// measured faster with all of them.
template <int CO>
constexpr int channel_block() { return vector_floats != 8 || CO <= 2 * vector_floats ? CO : 2 * vector_floats; }

// A row: the pixels whose windows cross the left or right edge one at a
// time (edge_pixel), the others P at a time, P as many as leave registers
// for the weights and inputs.
template <int CO, int K = 0, int CI = 0, int DW = -1>
void vector_row(const yunet_layer& layer, const yunet_map_view& in, long y, float* out, long out_cols)
{
    constexpr int budget = vector_floats == 16 ? 24 : 12;
    constexpr int CB = channel_block<CO>();
    constexpr int L = CB / vector_floats;
    constexpr int P = budget / L > 8 ? 8 : budget / L > 0 ? budget / L : 1;
    const int pad = (layer.size - 1) / 2;
    const long s = layer.stride;
    // Inner pixels: x * s - pad >= 0 and x * s - pad + size - 1 < in.cols.
    const long first = (pad + s - 1) / s;
    long last = (in.cols - layer.size + pad) / s;  // the last inner pixel
    last = last < out_cols - 1 ? last : out_cols - 1;
    long x = 0;
    for (; x < first && x < out_cols; ++x)
        edge_pixel<CO>(layer, in, y, x, out + x * CO);
    if constexpr (DW == 1 && K == 3 && vector_floats > 4) {
        if (s == 1)
            for (; x + P - 1 <= last; x += P)
                for (int c0 = 0; c0 < CO; c0 += CB)
                    depthwise3_pixels_vec<CO, CB, P>(layer, in, y, x, c0, out);
    }
    for (; x + P - 1 <= last; x += P)
        for (int c0 = 0; c0 < CO; c0 += CB)
            inner_pixels_vec<CO, CB, P, K, CI, DW>(layer, in, y, x, c0, out);
    for (; x <= last; ++x)
        for (int c0 = 0; c0 < CO; c0 += CB)
            inner_pixels_vec<CO, CB, 1, K, CI, DW>(layer, in, y, x, c0, out);
    for (; x < out_cols; ++x)
        edge_pixel<CO>(layer, in, y, x, out + x * CO);
}

template <int CO>
void generic_row(const yunet_layer& layer, const yunet_map_view& in, long y, float* out, long out_cols)
{
    const int co_n = CO > 0 ? CO : layer.out_channels;
    for (long x = 0; x < out_cols; ++x)
        edge_pixel<CO>(layer, in, y, x, out + x * co_n);
}

// The layers' shapes the net has, with every loop bound known.
template <int CO>
void shaped_row(const yunet_layer& layer, const yunet_map_view& in, long y, float* out, long out_cols)
{
    if (layer.depthwise && layer.size == 3)
        return vector_row<CO, 3, 1, 1>(layer, in, y, out, out_cols);
    if (!layer.depthwise && layer.size == 1)
        switch (layer.in_channels) {
        case 16:
            return vector_row<CO, 1, 16, 0>(layer, in, y, out, out_cols);
        case 32:
            return vector_row<CO, 1, 32, 0>(layer, in, y, out, out_cols);
        case 64:
            return vector_row<CO, 1, 64, 0>(layer, in, y, out, out_cols);
        }
    if (!layer.depthwise && layer.size == 3 && layer.in_channels == 3)
        return vector_row<CO, 3, 3, 0>(layer, in, y, out, out_cols);
    return vector_row<CO>(layer, in, y, out, out_cols);
}

void conv_row(const yunet_layer& layer, const yunet_map_view& in, long y, float* out, long out_cols)
{
    switch (layer.out_channels) {
    case 16:
        return shaped_row<16>(layer, in, y, out, out_cols);
    case 32:
        return shaped_row<32>(layer, in, y, out, out_cols);
    case 64:
        return shaped_row<64>(layer, in, y, out, out_cols);
    default:
        return generic_row<0>(layer, in, y, out, out_cols);
    }
}

}  // namespace
