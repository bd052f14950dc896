// Built with -mavx2 (but without FMA, which would round differently).
#define VELMAR_KERNEL_NAMESPACE avx2_kernels
#define VELMAR_KERNEL_NAME "AVX2"
#define VELMAR_KERNEL_LANES 8
#include "filter_kernels_impl.h"
