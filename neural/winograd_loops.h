// Winograd's transforms (neural/winograd.h) over two output rows of a
// channels-last map, for a vector instruction set. Each set's unit
// includes this with its own compiler flags and instantiates it with its
// own Vectors type only (declared in that unit's unnamed namespace), so no
// function is shared between units built for different processors.
//
// Vectors provides: lanes; registers (the set's vector registers) and
// accumulators (how many of them a product loop may hold its sums in); vec
// (a GCC vector type, so that + - * work on it and with a float); load,
// store, broadcast (one float to every lane), fmadd(a, b, c) = a * b + c,
// zero(), max(a, b); and row(), the unit's row kernel, for what the tiles
// leave.
#ifndef VELMAR_NEURAL_WINOGRAD_LOOPS_H
#define VELMAR_NEURAL_WINOGRAD_LOOPS_H

#include <algorithm>

#include "conv_kernels.h"
#include "face_net.h"
#include "winograd.h"

namespace velmar {

template <typename Vectors>
struct winograd_loops {
    using vec = typename Vectors::vec;
    static constexpr int lanes = Vectors::lanes;

    // B^T of a tile's values along one axis, `step` floats apart, written
    // `out_step` apart.
    template <int Stride>
    static void input_transform(const float* d, long step, float* out, long out_step)
    {
        const vec d0 = Vectors::load(d), d1 = Vectors::load(d + step), d2 = Vectors::load(d + 2 * step),
                  d3 = Vectors::load(d + 3 * step), d4 = Vectors::load(d + 4 * step),
                  d5 = Vectors::load(d + 5 * step);
        if constexpr (Stride == 1) {
            // F(2, 5): six values.
            Vectors::store(out, 4.0f * d0 - 5.0f * d2 + d4);
            Vectors::store(out + out_step, (d3 + d4) - 4.0f * (d1 + d2));
            Vectors::store(out + 2 * out_step, 4.0f * (d1 - d2) + (d4 - d3));
            Vectors::store(out + 3 * out_step, 2.0f * (d3 - d1) + (d4 - d2));
            Vectors::store(out + 4 * out_step, 2.0f * (d1 - d3) + (d4 - d2));
            Vectors::store(out + 5 * out_step, 4.0f * d1 - 5.0f * d3 + d5);
        } else {
            // Seven values: F(2, 3) of the even ones (d0, d2, d4, d6), then
            // F(2, 2) of the odd ones (d1, d3, d5).
            const vec d6 = Vectors::load(d + 6 * step);
            Vectors::store(out, d4 - d0);
            Vectors::store(out + out_step, d2 + d4);
            Vectors::store(out + 2 * out_step, d4 - d2);
            Vectors::store(out + 3 * out_step, d6 - d2);
            Vectors::store(out + 4 * out_step, d3 - d1);
            Vectors::store(out + 5 * out_step, d3);
            Vectors::store(out + 6 * out_step, d5 - d3);
        }
    }

    // A^T of a tile's products along one axis: the first and the second
    // output.
    template <int Stride>
    static vec first_output(const vec* m)
    {
        if constexpr (Stride == 1)
            return m[0] + (m[1] + m[2]) + (m[3] + m[4]);
        else
            return (m[0] + m[1] + m[2]) + (m[4] + m[5]);
    }
    template <int Stride>
    static vec second_output(const vec* m)
    {
        if constexpr (Stride == 1)
            return (m[1] - m[2]) + 2.0f * (m[3] - m[4]) + m[5];
        else
            return (m[1] - m[2] + m[3]) + (m[5] + m[6]);
    }

    // A^T M A of the tile's products `step` floats apart, plus the bias,
    // into the 2x2 block at out0 (top row) and out1 (bottom row).
    template <int Stride>
    static void output_transform(const float* m, long step, const float* bias, bool relu, float* out0,
                                 float* out1, long out_step)
    {
        constexpr int tile = winograd_tile(Stride);
        vec top[tile], bottom[tile];
        for (int i = 0; i < tile; ++i) {
            vec column[tile];
            for (int k = 0; k < tile; ++k)
                column[k] = Vectors::load(m + (k * tile + i) * step);
            top[i] = first_output<Stride>(column);
            bottom[i] = second_output<Stride>(column);
        }
        const vec b = Vectors::load(bias);
        vec y[4] = {b + first_output<Stride>(top), b + second_output<Stride>(top), b + first_output<Stride>(bottom),
                    b + second_output<Stride>(bottom)};
        if (relu)
            for (vec& v : y)
                v = Vectors::max(v, Vectors::zero());
        Vectors::store(out0, y[0]);
        Vectors::store(out0 + out_step, y[1]);
        Vectors::store(out1, y[2]);
        Vectors::store(out1 + out_step, y[3]);
    }

// Named accumulators: GCC keeps an array of vectors in memory across a loop.
#define VELMAR_WINOGRAD_ACCUMULATORS(X) \
    X(0) X(1) X(2) X(3) X(4) X(5) X(6) X(7) X(8) X(9) X(10) X(11) \
    X(12) X(13) X(14) X(15) X(16) X(17) X(18) X(19) X(20) X(21) X(22) X(23)

    // The products of one transform point for P tiles: m[p][co] = sum over
    // ci < channels of v[p][ci] * u[ci][co], for NV vectors of co; tile p's
    // values are v_step and m_step floats from tile 0's, u's rows u_step.
    template <int NV, int P>
    static void multiply(const float* v, long v_step, const float* u, long u_step, long channels, float* m,
                         long m_step)
    {
        static_assert(P * NV <= 24, "24 accumulators at most");
#define VELMAR_INIT(i) vec acc##i = Vectors::zero();
        VELMAR_WINOGRAD_ACCUMULATORS(VELMAR_INIT)
#undef VELMAR_INIT
        for (long ci = 0; ci < channels; ++ci, u += u_step) {
            vec w[NV];
            for (int n = 0; n < NV; ++n)
                w[n] = Vectors::load(u + n * lanes);
            // A tile's value is broadcast where its first product needs it:
            // loaded all first, they push accumulators onto the stack.
            vec a = Vectors::zero();
#define VELMAR_FMA(i) \
            if constexpr ((i) < P * NV) { \
                if constexpr ((i) % NV == 0) \
                    a = Vectors::broadcast(v + ((i) / NV) * v_step + ci); \
                acc##i = Vectors::fmadd(a, w[(i) % NV], acc##i); \
            }
            VELMAR_WINOGRAD_ACCUMULATORS(VELMAR_FMA)
#undef VELMAR_FMA
        }
#define VELMAR_STORE(i) \
        if constexpr ((i) < P * NV) \
            Vectors::store(m + ((i) / NV) * m_step + ((i) % NV) * lanes, acc##i);
        VELMAR_WINOGRAD_ACCUMULATORS(VELMAR_STORE)
#undef VELMAR_STORE
    }

#undef VELMAR_WINOGRAD_ACCUMULATORS

    // multiply<NV, count>, for a count of tiles under R + 1.
    template <int NV, int R>
    static void multiply_rest(long count, const float* v, long v_step, const float* u, long u_step, long channels,
                              float* m, long m_step)
    {
        if constexpr (R >= 1) {
            if (count == R)
                return multiply<NV, R>(v, v_step, u, u_step, channels, m, m_step);
            multiply_rest<NV, R - 1>(count, v, v_step, u, u_step, channels, m, m_step);
        }
    }

    // Output rows y (out0) and y + 1 (out1) of `layer`, `width` columns,
    // with `in` at the top-left corner of row y's column-0 window. The
    // columns go in pairs, a group of pairs at a time: their input is
    // transformed (down the tile's rows, then along each tile), multiplied
    // point by point (NV of the V vectors of output channels and P tiles at
    // a time), and transformed back. An odd last column is the row kernel's.
    //   requires: in.channel_step == 1; in.pixel_step a multiple of lanes;
    //             layer.out_stride == V * lanes; layer.winograd filled;
    //             `scratch` of winograd_scratch_floats(layer, in.pixel_step).
    template <int Stride, int V, int NV, int P>
    static void rows(const conv_layer& layer, const conv_input& in, float* out0, float* out1, long out_step,
                     long width, float* scratch)
    {
        // Whole passes of P tiles.
        constexpr long group = (winograd_group_tiles + P - 1) / P * P;
        static_assert(group <= winograd_max_group_tiles, "the scratch memory holds the group");
        constexpr int tile = winograd_tile(Stride), points = winograd_points(Stride);
        constexpr long tile_step = winograd_block * Stride;  // input columns from one tile to the next
        const long ps = in.pixel_step, os = layer.out_stride, cin = layer.in_channels;
        const long vectors = (cin + lanes - 1) / lanes;
        const long cs = vectors * lanes;
        const long tiles = width / winograd_block;
        float* const columns = scratch;  // [row k][column][cs]
        float* const v = columns + tile * (tile_step * winograd_max_group_tiles + tile - tile_step) * ps;
        float* const m = v + points * winograd_max_group_tiles * ps;  // [point][tile][os]
        for (long t0 = 0; t0 < tiles; t0 += group) {
            const long n = std::min(group, tiles - t0);
            const long nc = tile_step * (n - 1) + tile;
            const float* const first = in.data + tile_step * t0 * ps;
            for (long c = 0; c < nc; ++c)
                for (long q = 0; q < vectors; ++q)
                    input_transform<Stride>(first + c * ps + q * lanes, in.row_step, columns + c * cs + q * lanes,
                                            nc * cs);
            // v: [point][tile][cs], point = k * tile + i.
            for (int k = 0; k < tile; ++k)
                for (long j = 0; j < n; ++j)
                    for (long q = 0; q < vectors; ++q)
                        input_transform<Stride>(columns + (k * nc + tile_step * j) * cs + q * lanes, cs,
                                                v + (k * tile * group + j) * cs + q * lanes, group * cs);
            for (int x = 0; x < points; ++x) {
                const float* u = layer.winograd.data() + x * cin * os;
                const float* vx = v + x * group * cs;
                float* mx = m + x * group * os;
                for (int c0 = 0; c0 < V; c0 += NV) {
                    long j = 0;
                    for (; j + P <= n; j += P)
                        multiply<NV, P>(vx + j * cs, cs, u + c0 * lanes, os, cin, mx + j * os + c0 * lanes, os);
                    if (j < n)
                        multiply_rest<NV, P - 1>(n - j, vx + j * cs, cs, u + c0 * lanes, os, cin,
                                                 mx + j * os + c0 * lanes, os);
                }
            }
            for (long j = 0; j < n; ++j) {
                const long x = winograd_block * (t0 + j);
                for (int q = 0; q < V; ++q)
                    output_transform<Stride>(m + j * os + q * lanes, group * os, layer.bias.data() + q * lanes,
                                             layer.relu, out0 + x * out_step + q * lanes,
                                             out1 + x * out_step + q * lanes, out_step);
            }
        }
        if (width % winograd_block) {
            const long x = width - 1;
            Vectors::row(layer, {in.data + x * Stride * ps, 1, in.row_step, ps}, out0 + x * out_step, out_step, 1);
            Vectors::row(layer, {in.data + Stride * in.row_step + x * Stride * ps, 1, in.row_step, ps},
                         out1 + x * out_step, out_step, 1);
        }
    }

    // A product pass: NV of V vectors of output channels and P tiles, as
    // many sums as the accumulators hold with the NV weights and a broadcast
    // value beside them in the registers (else every product loads its
    // weight again); of those, the fewest loads per product.
    struct pass {
        int nv, p;
    };
    static constexpr pass product_pass(int v)
    {
        pass best{1, 1};
        for (int nv = v; nv >= 1; --nv) {
            if (v % nv != 0)
                continue;
            int p = 1;
            while ((p + 1) * nv <= Vectors::accumulators && nv + (p + 1) * nv + 1 <= Vectors::registers)
                ++p;
            // More sums first; then fewer loads (nv + p) for the nv * p products.
            const bool more = p * nv > best.p * best.nv;
            const bool same_fewer = p * nv == best.p * best.nv && nv + p < best.nv + best.p;
            if (more || same_fewer)
                best = {nv, p};
        }
        return best;
    }
    template <int V>
    static void rows_of(const conv_layer& layer, const conv_input& in, float* out0, float* out1, long out_step,
                        long width, float* scratch)
    {
        constexpr pass chosen = product_pass(V);
        if (layer.stride == 1)
            rows<1, V, chosen.nv, chosen.p>(layer, in, out0, out1, out_step, width, scratch);
        else
            rows<2, V, chosen.nv, chosen.p>(layer, in, out0, out1, out_step, width, scratch);
    }

    // conv_kernels::winograd_rows for this set: out_stride in whole vectors
    // of up to six, else (and for layers without Winograd weights) the row
    // kernel on each row.
    static void run(const conv_layer& layer, const conv_input& in, float* out0, float* out1, long out_step,
                    long width, float* scratch)
    {
        const bool takes = !layer.winograd.empty() && in.channel_step == 1 && in.pixel_step % lanes == 0 &&
                           in.pixel_step >= layer.in_channels && layer.out_stride % lanes == 0;
        switch (takes ? layer.out_stride / lanes : 0) {
        case 1: return rows_of<1>(layer, in, out0, out1, out_step, width, scratch);
        case 2: return rows_of<2>(layer, in, out0, out1, out_step, width, scratch);
        case 3: return rows_of<3>(layer, in, out0, out1, out_step, width, scratch);
        case 4: return rows_of<4>(layer, in, out0, out1, out_step, width, scratch);
        case 6: return rows_of<6>(layer, in, out0, out1, out_step, width, scratch);
        default: break;
        }
        Vectors::row(layer, in, out0, out_step, width);
        Vectors::row(layer, {in.data + layer.stride * in.row_step, in.channel_step, in.row_step, in.pixel_step},
                     out1, out_step, width);
    }
};

}  // namespace velmar

#endif
