// The machine's measured limit for single-precision multiply-adds: a tight
// loop of independent fused multiply-adds whose accumulators stay in
// registers, the figure the net's layers are compared with.
#ifndef VELMAR_BENCH_FMA_PEAK_H
#define VELMAR_BENCH_FMA_PEAK_H

namespace velmar_bench {

enum class fma_isa { avx2, avx512 };

// ensures: returns true when the processor runs `isa`'s fused multiply-adds.
bool fma_isa_available(fma_isa isa);

// The multiply-adds per second of `threads` threads running the loop at
// once, for about `seconds` of wall time.
//   requires: fma_isa_available(isa); threads >= 1
double fma_peak(fma_isa isa, int threads, double seconds);

}  // namespace velmar_bench

#endif
