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

// The columns of a vector. dlib's groups of eight columns are handled as
// 8 / lanes vectors side by side; every column gets the same operations.
constexpr long lanes = VELMAR_KERNEL_LANES;
typedef float group __attribute__((vector_size(4 * lanes)));

// One past the last column of dlib's groups of eight: the first c of
// first_col, first_col + 8, ... with c >= last_col - 7.
inline long group_end(long first_col, long last_col)
{
    return last_col - 7 > first_col ? first_col + (last_col - 7 - first_col + 7) / 8 * 8 : first_col;
}

inline group load(const float* p)
{
    group v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}

inline void store(float* p, group v) { __builtin_memcpy(p, &v, sizeof v); }

void row_any(const float* in, long first_col, long last_col, const float* f, long len, float* out)
{
    const long vector_end = group_end(first_col, last_col);
    long c = first_col;
    // Two vectors side by side share each tap's broadcast.
    for (; c + 2 * lanes <= vector_end; c += 2 * lanes) {
        const float* p = in + (c - first_col);
        group a = {}, a2 = {}, a3 = {}, b = {}, b2 = {}, b3 = {};
        long n = 0;
        for (; n < len - 2; n += 3) {
            const float f0 = f[n], f1 = f[n + 1], f2 = f[n + 2];
            a += load(p + n) * f0;
            b += load(p + lanes + n) * f0;
            a2 += load(p + n + 1) * f1;
            b2 += load(p + lanes + n + 1) * f1;
            a3 += load(p + n + 2) * f2;
            b3 += load(p + lanes + n + 2) * f2;
        }
        for (; n < len; ++n) {
            a += load(p + n) * f[n];
            b += load(p + lanes + n) * f[n];
        }
        a += a2 + a3;
        b += b2 + b3;
        store(out + c, a);
        store(out + c + lanes, b);
    }
    for (; c < vector_end; c += lanes) {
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

void column_any(const float* const* rows, long first_col, long last_col, const float* f, long len,
                float* out, bool add)
{
    const long vector_end = group_end(first_col, last_col);
    long c = first_col;
    // Two vectors side by side share each tap's row pointer and broadcast.
    for (; c + 2 * lanes <= vector_end; c += 2 * lanes) {
        group a = {}, a2 = {}, a3 = {}, b = {}, b2 = {}, b3 = {};
        long m = 0;
        for (; m < len - 2; m += 3) {
            const float* r0 = rows[m] + c;
            const float* r1 = rows[m + 1] + c;
            const float* r2 = rows[m + 2] + c;
            const float f0 = f[m], f1 = f[m + 1], f2 = f[m + 2];
            a += load(r0) * f0;
            b += load(r0 + lanes) * f0;
            a2 += load(r1) * f1;
            b2 += load(r1 + lanes) * f1;
            a3 += load(r2) * f2;
            b3 += load(r2 + lanes) * f2;
        }
        for (; m < len; ++m) {
            const float* r0 = rows[m] + c;
            a += load(r0) * f[m];
            b += load(r0 + lanes) * f[m];
        }
        a += a2 + a3;
        b += b2 + b3;
        if (add) {
            a += load(out + c);
            b += load(out + c + lanes);
        }
        store(out + c, a);
        store(out + c + lanes, b);
    }
    for (; c < vector_end; c += lanes) {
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

inline group broadcast(float x)
{
    group v;
    for (long i = 0; i < lanes; ++i)
        v[i] = x;
    return v;
}

// The taps of a filter of L taps as vectors, made once per row: with L a
// constant the compiler keeps them in registers, so the inner loop loads
// only the data (the general kernels above load a broadcast tap per step).
template <int L>
struct tap_vectors {
    group v[L];
    explicit tap_vectors(const float* f)
    {
#pragma GCC unroll 16
        for (int n = 0; n < L; ++n)
            v[n] = broadcast(f[n]);
    }
};

// dlib's sum for one vector of columns: three interleaved partial sums over
// the taps, the remainder into the first, then first + (second + third).
// at(n) is the data vector that tap n multiplies.
template <int L, class At>
inline group tap_sum(const tap_vectors<L>& taps, At at)
{
    group t = {}, t2 = {}, t3 = {};
    int n = 0;
#pragma GCC unroll 16
    for (; n < L - 2; n += 3) {
        t += at(n) * taps.v[n];
        t2 += at(n + 1) * taps.v[n + 1];
        t3 += at(n + 2) * taps.v[n + 2];
    }
#pragma GCC unroll 16
    for (; n < L; ++n)
        t += at(n) * taps.v[n];
    t += t2 + t3;
    return t;
}

template <int L>
void row_fixed(const float* in, long first_col, long last_col, const float* f, float* out)
{
    const tap_vectors<L> taps(f);
    const long vector_end = group_end(first_col, last_col);
    long c = first_col;
    for (; c < vector_end; c += lanes) {
        const float* p = in + (c - first_col);
        store(out + c, tap_sum<L>(taps, [p](int n) { return load(p + n); }));
    }
    // Fewer than eight columns are left: the general kernel's scalar loop.
    row_any(in + (c - first_col), c, last_col, f, L, out);
}

template <int L>
void column_fixed(const float* const* rows, long first_col, long last_col, const float* f,
                  float* out, bool add)
{
    const tap_vectors<L> taps(f);
    const float* r[L];
#pragma GCC unroll 16
    for (int m = 0; m < L; ++m)
        r[m] = rows[m];
    const long vector_end = group_end(first_col, last_col);
    long c = first_col;
    for (; c < vector_end; c += lanes) {
        group t = tap_sum<L>(taps, [&r, c](int m) { return load(r[m] + c); });
        if (add)
            t += load(out + c);
        store(out + c, t);
    }
    // Fewer than eight columns are left: the general kernel's scalar loop.
    column_any(rows, c, last_col, f, L, out, add);
}

// Filters of 12 and 10 taps (windows of 80 and 64 pixels with the scanner's
// padding of one cell, and dlib's frontal model) take the kernels with the
// taps in registers; any other size the general ones.
void row(const float* in, long first_col, long last_col, const float* f, long len, float* out)
{
    if (len == 12)
        row_fixed<12>(in, first_col, last_col, f, out);
    else if (len == 10)
        row_fixed<10>(in, first_col, last_col, f, out);
    else
        row_any(in, first_col, last_col, f, len, out);
}

void column(const float* const* rows, long first_col, long last_col, const float* f, long len,
            float* out, bool add)
{
    if (len == 12)
        column_fixed<12>(rows, first_col, last_col, f, out, add);
    else if (len == 10)
        column_fixed<10>(rows, first_col, last_col, f, out, add);
    else
        column_any(rows, first_col, last_col, f, len, out, add);
}

void full(const float* const* rows, long first_col, long last_col, const float* f, long height,
          long width, float* out, bool add)
{
    const long vector_end = group_end(first_col, last_col);
    long c = first_col;
    for (; c < vector_end; c += lanes) {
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
