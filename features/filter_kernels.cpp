/*
 * Chooses the kernel table at run time: the AVX2 check runs once, on the first call, and its
 * answer is kept.
 */
#include "filter_kernels.h"

namespace velmar {

namespace sse_kernels {
extern const filter_kernels kernels;
}
namespace avx2_kernels {
extern const filter_kernels kernels;
}

const filter_kernels& baseline_filter_kernels() { return sse_kernels::kernels; }

const filter_kernels& best_filter_kernels()
{
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2 ? avx2_kernels::kernels : sse_kernels::kernels;
}

}  // namespace velmar
