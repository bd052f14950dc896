/*
 * Holds the plain C++ kernels, which serve as the reference for the vector sets and as their
 * fallback, and chooses the set the program uses. available_conv_kernels lists what the processor
 * supports, from portable to widest, and best_conv_kernels settles on one of them once per
 * process.
 */
#include "conv_kernels.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "kernel_check.h"

#include "face_net.h"

namespace velmar {

namespace avx2_fma_kernels {
// A const object at namespace scope is local to its unit unless declared extern.
extern const conv_kernels kernels;
}
namespace avx512_kernels {
extern const conv_kernels kernels;
}

namespace {

void portable_row(const conv_layer& layer, const conv_input& in, float* out, long out_step,
                  long width)
{
    const long outs = layer.out_stride;
    std::vector<float> acc(static_cast<std::size_t>(outs));
    for (long x = 0; x < width; ++x) {
        std::copy(layer.bias.begin(), layer.bias.end(), acc.begin());
        // Weights restart for each output column and then run in step with the taps, outs floats
        // per tap: with size 3 and 32 input channels, the tap at ky 1, kx 2, ci 5 starts at float
        // 165 * outs.
        const float* w = layer.weights.data();
        const float* window = in.data + x * layer.stride * in.pixel_step;
        for (int ky = 0; ky < layer.size; ++ky)
            for (int kx = 0; kx < layer.size; ++kx) {
                const float* tap = window + ky * in.row_step + kx * in.pixel_step;
                for (int ci = 0; ci < layer.in_channels; ++ci, w += outs) {
                    const float v = tap[ci * in.channel_step];
                    for (long co = 0; co < outs; ++co)
                        acc[static_cast<std::size_t>(co)] += v * w[co];
                }
            }
        float* o = out + x * out_step;
        for (long co = 0; co < outs; ++co) {
            const float v = acc[static_cast<std::size_t>(co)];
            o[co] = layer.relu && v < 0 ? 0.0f : v;
        }
    }
}

// winograd_rows and single_channel_rows stay null here, so callers must test them before use.
const conv_kernels portable{portable_row, "portable", portable_bilinear_rows};

}  // namespace

const conv_kernels& portable_conv_kernels() { return portable; }

// Reads left[c] + 1 even where lr[c] is 0, and ignores offsets. The AVX2 version passes its last
// columns, fewer than eight, through here.
void portable_bilinear_rows(const bilinear_columns& in, float* out)
{
    for (long c = 0; c < in.count; ++c) {
        const float tlf = in.inv_tb * in.inv_lr[c];
        const float trf = in.inv_tb * in.lr[c];
        const float blf = in.tb * in.inv_lr[c];
        const float brf = in.tb * in.lr[c];
        const int l = in.left[c];
        out[c] = tlf * in.top[l] + trf * in.top[l + 1] + blf * in.bottom[l] + brf * in.bottom[l + 1];
    }
}

std::vector<long> conv_taps(const conv_layer& layer, const conv_input& in)
{
    std::vector<long> taps;
    taps.reserve(static_cast<std::size_t>(layer.size * layer.size * layer.in_channels));
    // This nesting must match the order of the weights. With row_step 3200, pixel_step 32 and
    // channel_step 1, the tap at ky 1, kx 2, ci 5 lies at 3269.
    for (int ky = 0; ky < layer.size; ++ky)
        for (int kx = 0; kx < layer.size; ++kx)
            for (int ci = 0; ci < layer.in_channels; ++ci)
                taps.push_back(ky * in.row_step + kx * in.pixel_step + ci * in.channel_step);
    return taps;
}

std::vector<const conv_kernels*> available_conv_kernels()
{
    __builtin_cpu_init();
    std::vector<const conv_kernels*> sets = {&portable};
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
        sets.push_back(&avx2_fma_kernels::kernels);
    if (__builtin_cpu_supports("avx512f"))
        sets.push_back(&avx512_kernels::kernels);
    return sets;
}

const conv_kernels& best_conv_kernels()
{
    // The vector is a temporary, but it holds pointers to static objects, so the chosen set
    // outlives it.
    static const conv_kernels& chosen = first_agreeing_kernels(
        available_conv_kernels(), std::getenv("VELMAR_NEURAL_KERNELS"), agrees_with_portable, stderr);
    return chosen;
}

}  // namespace velmar
