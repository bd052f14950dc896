// Builds the shared kernel bodies with vectors of four floats.
#define VELMAR_KERNEL_NAMESPACE sse_kernels
#define VELMAR_KERNEL_NAME "SSE"
#define VELMAR_KERNEL_LANES 4
#include "filter_kernels_impl.h"
