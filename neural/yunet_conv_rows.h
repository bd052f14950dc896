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

template <int C>
void depthwise3_row(const yunet_layer& layer, const yunet_map_view& in, long y, float* out, long out_cols,
                    int channels)
{
    const int c_n = C > 0 ? C : channels;
    const float* w = layer.weights.data();
    const float* b = layer.bias.data();
    const long s = layer.stride;
    for (long x = 0; x < out_cols; ++x) {
        float acc[C > 0 ? C : 256];
        for (int c = 0; c < c_n; ++c)
            acc[c] = b[c];
        for (int ky = 0; ky < 3; ++ky) {
            const long iy = y * s + ky - 1;
            if (iy < 0 || iy >= in.rows)
                continue;
            for (int kx = 0; kx < 3; ++kx) {
                const long ix = x * s + kx - 1;
                if (ix < 0 || ix >= in.cols)
                    continue;
                const float* p = in.data + (iy * in.cols + ix) * c_n;
                const float* k = w + (ky * 3 + kx) * c_n;
                for (int c = 0; c < c_n; ++c)
                    acc[c] += p[c] * k[c];
            }
        }
        float* o = out + x * c_n;
        if (layer.relu)
            for (int c = 0; c < c_n; ++c)
                o[c] = relu(acc[c]);
        else
            for (int c = 0; c < c_n; ++c)
                o[c] = acc[c];
    }
}

// A dense convolution's row, `CO` output channels (0: any).
template <int CO>
void dense_row(const yunet_layer& layer, const yunet_map_view& in, long y, float* out, long out_cols)
{
    const int co_n = CO > 0 ? CO : layer.out_channels;
    const int ci_n = layer.in_channels;
    const int k = layer.size;
    const int pad = (k - 1) / 2;
    const long s = layer.stride;
    const float* w = layer.weights.data();
    const float* b = layer.bias.data();
    for (long x = 0; x < out_cols; ++x) {
        float acc[CO > 0 ? CO : 256];
        for (int co = 0; co < co_n; ++co)
            acc[co] = b[co];
        for (int ky = 0; ky < k; ++ky) {
            const long iy = y * s + ky - pad;
            if (iy < 0 || iy >= in.rows)
                continue;
            for (int kx = 0; kx < k; ++kx) {
                const long ix = x * s + kx - pad;
                if (ix < 0 || ix >= in.cols)
                    continue;
                const float* p = in.data + (iy * in.cols + ix) * ci_n;
                const float* kw = w + static_cast<long>((ky * k + kx) * ci_n) * co_n;
                for (int ci = 0; ci < ci_n; ++ci) {
                    const float v = p[ci];
                    const float* kc = kw + static_cast<long>(ci) * co_n;
                    for (int co = 0; co < co_n; ++co)
                        acc[co] += v * kc[co];
                }
            }
        }
        float* o = out + x * co_n;
        if (layer.relu)
            for (int co = 0; co < co_n; ++co)
                o[co] = relu(acc[co]);
        else
            for (int co = 0; co < co_n; ++co)
                o[co] = acc[co];
    }
}

void conv_row(const yunet_layer& layer, const yunet_map_view& in, long y, float* out, long out_cols)
{
    if (layer.depthwise) {
        switch (layer.out_channels) {
        case 16:
            return depthwise3_row<16>(layer, in, y, out, out_cols, 16);
        case 32:
            return depthwise3_row<32>(layer, in, y, out, out_cols, 32);
        case 64:
            return depthwise3_row<64>(layer, in, y, out, out_cols, 64);
        default:
            return depthwise3_row<0>(layer, in, y, out, out_cols, layer.out_channels);
        }
    }
    switch (layer.out_channels) {
    case 16:
        return dense_row<16>(layer, in, y, out, out_cols);
    case 32:
        return dense_row<32>(layer, in, y, out, out_cols);
    case 64:
        return dense_row<64>(layer, in, y, out, out_cols);
    default:
        return dense_row<0>(layer, in, y, out, out_cols);
    }
}

}  // namespace
