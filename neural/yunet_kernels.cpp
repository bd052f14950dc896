// The portable YuNet rows, the pooling and enlarging rows every set shares,
// and the choice of a set.
#include "yunet_conv_rows.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "kernel_check.h"

namespace velmar {

namespace yunet_avx2 {
extern const yunet_kernels kernels;
}
namespace yunet_avx512 {
extern const yunet_kernels kernels;
}

namespace {
const yunet_kernels portable = {conv_row, "portable"};
}  // namespace

// Halves both axes with no edge checks: output x takes the largest of columns 2x and 2x + 1 in
// rows 2y and 2y + 1, channel by channel. The caller must keep 2 * out_cols within in.cols and 2y
// + 1 below in.rows.
void yunet_max_pool_row(const yunet_map_view& in, long y, float* out, long out_cols)
{
    const int c_n = in.channels;
    const float* top = in.row(2 * y);
    const float* bottom = in.row(2 * y + 1);
    for (long x = 0; x < out_cols; ++x) {
        const float* a = top + 2 * x * c_n;
        const float* b = bottom + 2 * x * c_n;
        float* o = out + x * c_n;
        for (int c = 0; c < c_n; ++c)
            o[c] = std::max(std::max(a[c], a[c + c_n]), std::max(b[c], b[c + c_n]));
    }
}

// Nearest-neighbour doubling: five finer columns read coarse columns 0, 0, 1, 1, 2, so the coarse
// map needs half the finer size rounded up. Both maps must have the same channel count, as
// finer.channels also steps through the coarse row.
void yunet_upsample_add_row(const yunet_map_view& coarse, const yunet_map_view& finer, long y, float* out)
{
    const int c_n = finer.channels;
    const float* f = finer.row(y);
    const float* up = coarse.row(y / 2);
    for (long x = 0; x < finer.cols; ++x) {
        const float* u = up + (x / 2) * c_n;
        for (int c = 0; c < c_n; ++c)
            out[x * c_n + c] = f[x * c_n + c] + u[c];
    }
}

std::vector<const yunet_kernels*> available_yunet_kernels()
{
    __builtin_cpu_init();
    std::vector<const yunet_kernels*> sets = {&portable};
    // FMA has a CPU feature bit of its own, so AVX2 alone does not admit this set.
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
        sets.push_back(&yunet_avx2::kernels);
    if (__builtin_cpu_supports("avx512f"))
        sets.push_back(&yunet_avx512::kernels);
    return sets;
}

bool yunet_agrees_with_portable(const yunet_kernels& set)
{
    // A fixed seed gives every run and every set the same test data.
    std::uint32_t state = 12345;
    const auto next = [&](float low, float high) {
        // The unsigned product wraps modulo 2^32. The shift leaves 24 bits, which a float holds
        // exactly, so dividing by 2^24 gives a fraction below 1.
        state = state * 1664525u + 1013904223u;
        return low + (high - low) * static_cast<float>(state >> 8) / 16777216.0f;
    };
    struct shape {
        int in_channels, out_channels, size, stride;
        bool depthwise;
        long cols;
        float low, high;  // the input values
    };
    // The shapes reach different paths of conv_row: the 3-channel 3x3 at stride 2, generic_row (24
    // outputs has no case of its own), the depthwise 3x3, and 64 channels, which AVX2 splits into
    // blocks. At 37 columns and stride 2, outputs 0 and 18 are edge pixels and 1 to 17 inner ones.
    for (const shape& s : {shape{3, 16, 3, 2, false, 37, 0.0f, 255.0f}, shape{16, 24, 1, 1, false, 29, -1.0f, 1.0f},
                           shape{16, 16, 3, 1, true, 33, -1.0f, 1.0f}, shape{64, 64, 1, 1, false, 21, -1.0f, 1.0f}}) {
        yunet_layer layer;
        layer.in_channels = s.in_channels;
        layer.out_channels = s.out_channels;
        layer.size = s.size;
        layer.stride = s.stride;
        layer.depthwise = s.depthwise;
        layer.relu = true;
        layer.weights.resize(static_cast<std::size_t>(s.size * s.size * (s.depthwise ? 1 : s.in_channels) *
                                                      s.out_channels));
        for (float& w : layer.weights)
            w = next(-0.5f, 0.5f);
        layer.bias.resize(static_cast<std::size_t>(s.out_channels));
        for (float& b : layer.bias)
            b = next(-0.2f, 0.2f);
        // Enough rows for 3x3 windows that cross the top, cross the bottom and lie wholly inside.
        const long rows = 5;
        std::vector<float> input(static_cast<std::size_t>(rows * s.cols * s.in_channels));
        for (float& v : input)
            v = next(s.low, s.high);
        const yunet_map_view in{input.data(), rows, s.cols, s.in_channels};
        const long out_rows = (rows + s.stride - 1) / s.stride, out_cols = (s.cols + s.stride - 1) / s.stride;
        std::vector<float> ours(static_cast<std::size_t>(out_cols * s.out_channels)), theirs(ours.size());
        for (long y = 0; y < out_rows; ++y) {
            set.conv_row(layer, in, y, ours.data(), out_cols);
            portable.conv_row(layer, in, y, theirs.data(), out_cols);
            // Fused multiply-adds round differently, so exact equality is not asked: a reference
            // of 99 allows 0.01. The negated comparison also rejects NaN.
            for (std::size_t k = 0; k < ours.size(); ++k)
                if (!(std::fabs(ours[k] - theirs[k]) <= 1e-4f * (1.0f + std::fabs(theirs[k]))))
                    return false;
        }
    }
    return true;
}

const yunet_kernels& best_yunet_kernels()
{
    // Chosen once, on the first call; later changes to the environment variable have no effect.
    static const yunet_kernels& chosen = first_agreeing_kernels(
        available_yunet_kernels(), std::getenv("VELMAR_NEURAL_KERNELS"), yunet_agrees_with_portable, stderr);
    return chosen;
}

}  // namespace velmar
