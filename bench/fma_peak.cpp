/*
 * Measures how many single-precision fused multiply-adds per second the processor reaches.
 * fma_peak times a short trial on one thread, scales the number of rounds to the time asked, then
 * lets every thread run the same loop and divides their summed work by the wall time. A caller
 * must ask fma_isa_available first, since the loops use instructions that an older processor would
 * fault on.
 */
#include "fma_peak.h"

#include <chrono>
#include <cstdint>

#include <immintrin.h>
#include <omp.h>

namespace velmar_bench {

namespace {

// Twelve chains of fused multiply-adds, more than the latency times the
// units need to keep both units busy. Returns the multiply-adds done.
__attribute__((target("avx2,fma"))) std::uint64_t loop_avx2(std::uint64_t rounds)
{
    __m256 a[12];
    for (int k = 0; k < 12; ++k)
        a[k] = _mm256_set1_ps(0.5f + 0.01f * static_cast<float>(k));
    // Multiplying by just under 1 and adding a tiny term keeps the values between 0.5 and 1, so
    // neither overflow nor slow denormals disturb the timing.
    const __m256 b = _mm256_set1_ps(0.9999999f), c = _mm256_set1_ps(1e-7f);
    for (std::uint64_t i = 0; i < rounds; ++i)
        for (int k = 0; k < 12; ++k)
            a[k] = _mm256_fmadd_ps(a[k], b, c);
    __m256 sum = a[0];
    for (int k = 1; k < 12; ++k)
        sum = _mm256_add_ps(sum, a[k]);
    // The volatile store uses the result, so the optimizer cannot drop the loop.
    volatile float keep = _mm256_cvtss_f32(sum);
    (void)keep;
    return rounds * 12 * 8;
}

__attribute__((target("avx512f"))) std::uint64_t loop_avx512(std::uint64_t rounds)
{
    __m512 a[12];
    for (int k = 0; k < 12; ++k)
        a[k] = _mm512_set1_ps(0.5f + 0.01f * static_cast<float>(k));
    const __m512 b = _mm512_set1_ps(0.9999999f), c = _mm512_set1_ps(1e-7f);
    for (std::uint64_t i = 0; i < rounds; ++i)
        for (int k = 0; k < 12; ++k)
            a[k] = _mm512_fmadd_ps(a[k], b, c);
    __m512 sum = a[0];
    for (int k = 1; k < 12; ++k)
        sum = _mm512_add_ps(sum, a[k]);
    float lanes[16];
    _mm512_storeu_ps(lanes, sum);
    volatile float keep = lanes[0];
    (void)keep;
    return rounds * 12 * 16;
}

}  // namespace

bool fma_isa_available(fma_isa isa)
{
    __builtin_cpu_init();
    // AVX2 and FMA are separate processor flags, so both are tested; AVX-512F brings its own fused
    // multiply-add.
    return isa == fma_isa::avx2 ? __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")
                                : __builtin_cpu_supports("avx512f");
}

double fma_peak(fma_isa isa, int threads, double seconds)
{
    const auto run = [isa](std::uint64_t rounds) {
        return isa == fma_isa::avx2 ? loop_avx2(rounds) : loop_avx512(rounds);
    };
    // Rounds for about the time asked, from a short trial.
    std::uint64_t rounds = 1 << 20;
    auto t0 = std::chrono::steady_clock::now();
    run(rounds);
    const double trial = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // A trial of 0.01 s with 1 s asked gives 100 times the rounds. A trial too short to register
    // counts as 1 ms, which avoids dividing by zero.
    rounds = static_cast<std::uint64_t>(static_cast<double>(rounds) * seconds / (trial > 0 ? trial : 1e-3));
    // Each thread does the full number of rounds, so two threads double the work instead of
    // sharing it.
    std::uint64_t total = 0;
    t0 = std::chrono::steady_clock::now();
#pragma omp parallel num_threads(threads) reduction(+ : total)
    total += run(rounds);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return static_cast<double>(total) / wall;
}

}  // namespace velmar_bench
