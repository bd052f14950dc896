// A convolution to a single output channel (the face net's score layer) over
// a channels-last map, for a vector instruction set. As with
// winograd_loops.h, each set's unit instantiates it with its own Vectors
// type only (lanes, vec, load, store, fmadd, zero; accumulators, how many
// vectors a loop may hold its sums in; hold(v), which keeps a loaded value
// in a register: GCC would otherwise load it again into each product that
// uses it; and row(), the unit's row kernel, for layers the loops do not
// take).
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
#define VELMAR_HALF(X) X(0) X(1) X(2) X(3) X(4) X(5)

    // P columns of R (1 or 2) output rows, each against one row of the
    // kernel: the row of each column's window is read as one run of `run`
    // values (size pixels of pixel_step channels) against the weights of
    // that kernel row (w0 for the first output row, w1 for the second),
    // laid out alike, and added to the column's vector of sums (s0, s1).
    // Two output rows read the same input: each value loaded serves both.
    template <int R, int P>
    static void columns_of(const float* w0, const float* w1, long run, const float* src, long step, float* s0,
                           float* s1)
    {
        static_assert((R == 1 && P <= 12) || (R == 2 && P <= 6), "twelve accumulators at most");
        if constexpr (R == 1) {
#define VELMAR_LOAD(i) vec acc##i = (i) < P ? Vectors::load(s0 + lanes * (i)) : Vectors::zero();
            VELMAR_COLUMNS(VELMAR_LOAD)
#undef VELMAR_LOAD
            for (long k = 0; k < run; k += lanes) {
                const vec w = Vectors::load(w0 + k);
#define VELMAR_FMA(i) \
                if constexpr ((i) < P) \
                    acc##i = Vectors::fmadd(Vectors::load(src + (i) * step + k), w, acc##i);
                VELMAR_COLUMNS(VELMAR_FMA)
#undef VELMAR_FMA
            }
#define VELMAR_STORE(i) \
            if constexpr ((i) < P) \
                Vectors::store(s0 + lanes * (i), acc##i);
            VELMAR_COLUMNS(VELMAR_STORE)
#undef VELMAR_STORE
        } else {
#define VELMAR_LOAD(i) \
            vec top##i = (i) < P ? Vectors::load(s0 + lanes * (i)) : Vectors::zero(); \
            vec bottom##i = (i) < P ? Vectors::load(s1 + lanes * (i)) : Vectors::zero();
            VELMAR_HALF(VELMAR_LOAD)
#undef VELMAR_LOAD
            for (long k = 0; k < run; k += lanes) {
                const vec a = Vectors::load(w0 + k), b = Vectors::load(w1 + k);
#define VELMAR_FMA(i) \
                if constexpr ((i) < P) { \
                    vec v = Vectors::load(src + (i) * step + k); \
                    Vectors::hold(v); \
                    top##i = Vectors::fmadd(v, a, top##i); \
                    bottom##i = Vectors::fmadd(v, b, bottom##i); \
                }
                VELMAR_HALF(VELMAR_FMA)
#undef VELMAR_FMA
            }
#define VELMAR_STORE(i) \
            if constexpr ((i) < P) { \
                Vectors::store(s0 + lanes * (i), top##i); \
                Vectors::store(s1 + lanes * (i), bottom##i); \
            }
            VELMAR_HALF(VELMAR_STORE)
#undef VELMAR_STORE
        }
    }

#undef VELMAR_COLUMNS
#undef VELMAR_HALF

    // The last `count` (< columns / R) columns go together too: one column
    // alone would wait on each of its sums.
    template <int R, int... P>
    static void rest_of(std::integer_sequence<int, P...>, int count, const float* w0, const float* w1, long run,
                        const float* src, long step, float* s0, float* s1)
    {
        ((P + 1 == count ? columns_of<R, P + 1>(w0, w1, run, src, step, s0, s1) : void()), ...);
    }

    // Input row j's part of output rows r0 and r1 (-1: none) over the whole
    // row, R = 1 or 2 of them, columns / R columns at a time.
    template <int R>
    static void input_row(const float* weights, long run, const float* src, long step, long width, int j,
                          int stride, float* sums, int r0, int r1)
    {
        constexpr int group = columns / R;
        const float* w0 = weights + (j - r0 * stride) * run;
        const float* w1 = R == 2 ? weights + (j - r1 * stride) * run : w0;
        float* s0 = sums + r0 * width * lanes;
        float* s1 = R == 2 ? sums + r1 * width * lanes : s0;
        long x = 0;
        for (; x + group <= width; x += group)
            columns_of<R, group>(w0, w1, run, src + x * step, step, s0 + x * lanes, s1 + x * lanes);
        if (x < width)
            rest_of<R>(std::make_integer_sequence<int, group - 1>{}, static_cast<int>(width - x), w0, w1, run,
                       src + x * step, step, s0 + x * lanes, s1 + x * lanes);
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
    // leave the second-level cache. With two output rows, an input row that
    // both windows hold is read once for both, six columns at a time. A
    // column's lanes are added in halves, the upper half onto the lower,
    // down to one.
    // (Kept out of the unit's row(): inlined there, it leaves too few
    // registers for the twelve columns' pointers, which GCC then reloads in
    // the product loop.)
    __attribute__((noinline)) static void run(const conv_layer& layer, const conv_input& in, float* out0,
                                              float* out1, long out_step, long width)
    {
        const long length = layer.size * in.pixel_step;  // a kernel row's values
        aligned_floats weights(static_cast<std::size_t>(layer.size * length), 0.0f);
        for (int ky = 0; ky < layer.size; ++ky)
            for (int kx = 0; kx < layer.size; ++kx)
                std::copy_n(layer.weights.data() + (ky * layer.size + kx) * layer.in_channels,
                            layer.in_channels, weights.data() + ky * length + kx * in.pixel_step);
        const long step = layer.stride * in.pixel_step;
        const int outputs = out1 ? 2 : 1;
        aligned_floats sums(static_cast<std::size_t>(outputs * width * lanes), 0.0f);
        // Input row j is row ky = j - r * stride of output row r's window.
        for (int j = 0; j < layer.size + (outputs - 1) * layer.stride; ++j) {
            const float* src = in.data + j * in.row_step;
            int rows[2] = {-1, -1}, n = 0;
            for (int r = 0; r < outputs; ++r)
                if (j - r * layer.stride >= 0 && j - r * layer.stride < layer.size)
                    rows[n++] = r;
            if (n == 2)
                input_row<2>(weights.data(), length, src, step, width, j, layer.stride, sums.data(), rows[0], rows[1]);
            else
                input_row<1>(weights.data(), length, src, step, width, j, layer.stride, sums.data(), rows[0], -1);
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

    // The unit's single_channel_rows (conv_kernels.h): run() where it fits,
    // else the row kernel on each row.
    static void rows(const conv_layer& layer, const conv_input& in, float* out0, float* out1, long out_step,
                     long width)
    {
        if (fits(layer, in))
            return run(layer, in, out0, out1, out_step, width);
        Vectors::row(layer, in, out0, out_step, width);
        Vectors::row(layer, {in.data + layer.stride * in.row_step, in.channel_step, in.row_step, in.pixel_step},
                     out1, out_step, width);
    }
};

}  // namespace velmar

#endif
