// The shared vector loops with sixteen-float vectors, as the AVX-512 unit
// runs them, built from GCC's generic vectors for any processor: the
// tiling, the pass widths and the column groups of the wide set checked
// where AVX-512 is missing.
#include "wide_vectors.h"

#include <cstring>

#include "neural/score_loops.h"
#include "neural/winograd_loops.h"

namespace {

typedef float sixteen_floats __attribute__((vector_size(64)));

struct wide_vectors {
    static constexpr int lanes = 16;
    static constexpr int registers = 32;
    static constexpr int accumulators = 24;
    using vec = sixteen_floats;
    static vec load(const float* p)
    {
        vec v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    static void store(float* p, vec v) { std::memcpy(p, &v, sizeof v); }
    static void hold(vec&) {}
    static vec broadcast(const float* p) { return vec{} + *p; }
    static vec fmadd(vec a, vec b, vec c) { return a * b + c; }
    static vec zero() { return vec{}; }
    static vec max(vec a, vec b) { return a < b ? b : a; }
    static void row(const velmar::conv_layer& layer, const velmar::conv_input& in, float* out, long out_step,
                    long width)
    {
        if (velmar::score_loops<wide_vectors>::fits(layer, in))
            return velmar::score_loops<wide_vectors>::run(layer, in, out, nullptr, out_step, width);
        velmar::portable_conv_kernels().row(layer, in, out, out_step, width);
    }
};

void rows(const velmar::conv_layer& layer, const velmar::conv_input& in, float* out0, float* out1, long out_step,
          long width, float* scratch)
{
    velmar::winograd_loops<wide_vectors>::run(layer, in, out0, out1, out_step, width, scratch);
}

}  // namespace

const velmar::conv_kernels& wide_vector_kernels()
{
    static const velmar::conv_kernels set{wide_vectors::row, "sixteen-float vectors",
                                          velmar::portable_bilinear_rows, rows,
                                          velmar::score_loops<wide_vectors>::rows};
    return set;
}
