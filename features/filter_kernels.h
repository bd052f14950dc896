// The row kernels of the filter stage: one output row of a row filter, of a
// column filter and of a full 2-D filter, each value computed with the
// operations and order of dlib's float_spatially_filter_image(_separable):
// columns first_col, first_col + 8, ... up to last_col - 8 in groups of eight
// summed over three interleaved partial sums, the rest one by one.
#ifndef VELMAR_FEATURES_FILTER_KERNELS_H
#define VELMAR_FEATURES_FILTER_KERNELS_H

namespace velmar {

struct filter_kernels {
    // out[c] = sum over n < len of in[c - first_col + n] * f[n], for first_col <= c < last_col.
    void (*row)(const float* in, long first_col, long last_col, const float* f, long len,
                float* out);
    // out[c] (add ? += : =) sum over m < len of rows[m][c] * f[m].
    void (*column)(const float* const* rows, long first_col, long last_col, const float* f,
                   long len, float* out, bool add);
    // out[c] (add ? += : =) sum over m < height, n < width of
    // rows[m][c - first_col + n] * f[m * width + n].
    void (*full)(const float* const* rows, long first_col, long last_col, const float* f,
                 long height, long width, float* out, bool add);
    const char* name;
};

// The kernels for SSE, available everywhere the program runs.
const filter_kernels& baseline_filter_kernels();

// AVX2 kernels when the processor has AVX2, else the baseline ones. Both give
// the same bits: they differ only in vector width, never in the operations.
const filter_kernels& best_filter_kernels();

}  // namespace velmar

#endif
