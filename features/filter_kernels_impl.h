// The bodies of the filter kernels, compiled once per instruction set into
// its own namespace (VELMAR_KERNEL_NAMESPACE). Only plain pointers and
// compiler vector types are used here, so no inline function is shared with
// code built for another instruction set.
#ifndef VELMAR_KERNEL_NAMESPACE
#error "define VELMAR_KERNEL_NAMESPACE before including filter_kernels_impl.h"
#endif

#include "filter_kernels.h"

namespace velmar {
namespace VELMAR_KERNEL_NAMESPACE {
namespace {

typedef float group __attribute__((vector_size(32)));  // eight columns

inline group load(const float* p)
{
    group v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}

inline void store(float* p, group v) { __builtin_memcpy(p, &v, sizeof v); }

void row(const float* in, long first_col, long last_col, const float* f, long len, float* out)
{
    long c = first_col;
    for (; c < last_col - 7; c += 8) {
        const float* p = in + (c - first_col);
        group t = {}, t2 = {}, t3 = {};
        long n = 0;
        for (; n < len - 2; n += 3) {
            t += load(p + n) * f[n];
            t2 += load(p + n + 1) * f[n + 1];
            t3 += load(p + n + 2) * f[n + 2];
        }
        for (; n < len; ++n)
            t += load(p + n) * f[n];
        t += t2 + t3;
        store(out + c, t);
    }
    for (; c < last_col; ++c) {
        const float* p = in + (c - first_col);
        float t = 0;
        for (long n = 0; n < len; ++n)
            t += p[n] * f[n];
        out[c] = t;
    }
}

void column(const float* const* rows, long first_col, long last_col, const float* f, long len,
            float* out, bool add)
{
    long c = first_col;
    for (; c < last_col - 7; c += 8) {
        group t = {}, t2 = {}, t3 = {};
        long m = 0;
        for (; m < len - 2; m += 3) {
            t += load(rows[m] + c) * f[m];
            t2 += load(rows[m + 1] + c) * f[m + 1];
            t3 += load(rows[m + 2] + c) * f[m + 2];
        }
        for (; m < len; ++m)
            t += load(rows[m] + c) * f[m];
        t += t2 + t3;
        if (add)
            t += load(out + c);
        store(out + c, t);
    }
    for (; c < last_col; ++c) {
        float t = 0;
        for (long m = 0; m < len; ++m)
            t += rows[m][c] * f[m];
        if (add)
            out[c] += t;
        else
            out[c] = t;
    }
}

void full(const float* const* rows, long first_col, long last_col, const float* f, long height,
          long width, float* out, bool add)
{
    long c = first_col;
    for (; c < last_col - 7; c += 8) {
        group t = {}, t2 = {}, t3 = {};
        for (long m = 0; m < height; ++m) {
            const float* p = rows[m] + (c - first_col);
            const float* fm = f + m * width;
            long n = 0;
            for (; n < width - 2; n += 3) {
                t += load(p + n) * fm[n];
                t2 += load(p + n + 1) * fm[n + 1];
                t3 += load(p + n + 2) * fm[n + 2];
            }
            for (; n < width; ++n)
                t += load(p + n) * fm[n];
        }
        t += t2 + t3;
        if (add)
            t += load(out + c);
        store(out + c, t);
    }
    for (; c < last_col; ++c) {
        float t = 0;
        for (long m = 0; m < height; ++m)
            for (long n = 0; n < width; ++n)
                t += rows[m][c - first_col + n] * f[m * width + n];
        if (add)
            out[c] += t;
        else
            out[c] = t;
    }
}

}  // namespace

extern const filter_kernels kernels;
const filter_kernels kernels = {row, column, full, VELMAR_KERNEL_NAME};

}  // namespace VELMAR_KERNEL_NAMESPACE
}  // namespace velmar
