// A convolution to a single output channel (the face net's score layer) over
// a channels-last map, for a vector instruction set. As with
// winograd_loops.h, each set's unit instantiates it with its own Vectors
// type only (lanes, vec, load, store, fmadd, zero; accumulators, how many
// vectors a loop may hold its sums in).
#ifndef VELMAR_NEURAL_SCORE_LOOPS_H
#define VELMAR_NEURAL_SCORE_LOOPS_H

#include <algorithm>
#include <utility>

#include "conv_kernels.h"
#include "face_net.h"

namespace velmar {

template <typename Vectors>
struct score_loops {
    using vec = typename Vectors::vec;
    static constexpr int lanes = Vectors::lanes;
    // Columns that go together: each weight vector is loaded once for them.
    static constexpr int columns = std::min(12, Vectors::accumulators);

    // ensures: whether run() computes `layer` over `in`: one output channel,
    //          channels-last pixels padded to a multiple of eight, as the
    //          engine's maps are (the rounding channels hold zeros), that
    //          is a multiple of the lanes. The weights are laid out padded
    //          alike, with zeros.
    static bool fits(const conv_layer& layer, const conv_input& in)
    {
        return layer.out_channels == 1 && in.channel_step == 1 &&
               in.pixel_step == (layer.in_channels + 7) / 8 * 8 && in.pixel_step % lanes == 0;
    }

// Named accumulators: GCC keeps an array of vectors in memory across a loop.
#define VELMAR_COLUMNS(X) X(0) X(1) X(2) X(3) X(4) X(5) X(6) X(7) X(8) X(9) X(10) X(11)

    // P columns against one row of the kernel: the row of each column's
    // window is read as one run of `run` values (size pixels of pixel_step
    // channels) against `weights`, laid out alike, and added to the
    // column's vector of sums in `sums`.
    template <int P>
    static void columns_of(const float* weights, long run, const float* src, long step, float* sums)
    {
        static_assert(P <= 12, "twelve accumulators at most");
#define VELMAR_LOAD(i) vec acc##i = (i) < P ? Vectors::load(sums + lanes * (i)) : Vectors::zero();
        VELMAR_COLUMNS(VELMAR_LOAD)
#undef VELMAR_LOAD
        for (long k = 0; k < run; k += lanes) {
            const vec w = Vectors::load(weights + k);
#define VELMAR_FMA(i) \
            if constexpr ((i) < P) \
                acc##i = Vectors::fmadd(Vectors::load(src + (i) * step + k), w, acc##i);
            VELMAR_COLUMNS(VELMAR_FMA)
#undef VELMAR_FMA
        }
#define VELMAR_STORE(i) \
        if constexpr ((i) < P) \
            Vectors::store(sums + lanes * (i), acc##i);
        VELMAR_COLUMNS(VELMAR_STORE)
#undef VELMAR_STORE
    }

#undef VELMAR_COLUMNS

    // The last `count` (< columns) columns go together too: one column alone
    // would wait on each of its sums.
    template <int... P>
    static void rest_of(std::integer_sequence<int, P...>, int count, const float* weights, long run,
                        const float* src, long step, float* sums)
    {
        ((P + 1 == count ? columns_of<P + 1>(weights, run, src, step, sums) : void()), ...);
    }

    // ensures: out0[x * out_step] = the layer's output at column x, for
    //          x < width, and with out1, out1[x * out_step] = that of the
    //          row below (layer.stride input rows down), the same bits as
    //          when that row is made alone.
    //   requires: fits(layer, in)
    // The kernel's rows go one after another over the whole output row, each
    // column keeping a vector of sums: an input row is read from one end to
    // the other, which the processor fetches ahead, where a window of all the
    // kernel's rows at once would jump between them and, on a wide map,
    // leave the second-level cache. With two output rows, each input row is
    // read once for both, twelve columns at a time. A column's lanes are
    // added in halves, the upper half onto the lower, down to one.
    // (Kept out of the unit's row(): inlined there, it leaves too few
    // registers for the twelve columns' pointers, which GCC then reloads in
    // the product loop.)
    __attribute__((noinline)) static void run(const conv_layer& layer, const conv_input& in, float* out0,
                                              float* out1, long out_step, long width)
    {
        const long run = layer.size * in.pixel_step;
        aligned_floats weights(static_cast<std::size_t>(layer.size * run), 0.0f);
        for (int ky = 0; ky < layer.size; ++ky)
            for (int kx = 0; kx < layer.size; ++kx)
                std::copy_n(layer.weights.data() + (ky * layer.size + kx) * layer.in_channels,
                            layer.in_channels, weights.data() + ky * run + kx * in.pixel_step);
        const long step = layer.stride * in.pixel_step;
        const int outputs = out1 ? 2 : 1;
        aligned_floats sums(static_cast<std::size_t>(outputs * width * lanes), 0.0f);
        // Input row j is row ky = j - r of output row r's window.
        for (int j = 0; j < layer.size + (outputs - 1) * layer.stride; ++j) {
            const float* src = in.data + j * in.row_step;
            const auto pass = [&](auto group, long x) {
                for (int r = 0; r < outputs; ++r) {
                    const int ky = j - r * layer.stride;
                    if (ky >= 0 && ky < layer.size)
                        group(weights.data() + ky * run, src + x * step, sums.data() + (r * width + x) * lanes);
                }
            };
            long x = 0;
            for (; x + columns <= width; x += columns)
                pass([&](const float* w, const float* at, float* sum) { columns_of<columns>(w, run, at, step, sum); },
                     x);
            if (x < width)
                pass([&](const float* w, const float* at, float* sum) {
                    rest_of(std::make_integer_sequence<int, columns - 1>{}, static_cast<int>(width - x), w, run, at,
                            step, sum);
                }, x);
        }
        const float bias = layer.bias[0];
        for (int r = 0; r < outputs; ++r) {
            float* out = r == 0 ? out0 : out1;
            for (long x = 0; x < width; ++x) {
                float* s = sums.data() + (r * width + x) * lanes;
                for (int half = lanes / 2; half > 0; half /= 2)
                    for (int i = 0; i < half; ++i)
                        s[i] += s[i + half];
                const float v = bias + s[0];
                out[x * out_step] = layer.relu && v < 0 ? 0.0f : v;
            }
        }
    }
};

}  // namespace velmar

#endif
