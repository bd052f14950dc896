#define VELMAR_KERNEL_NAMESPACE sse_kernels
#define VELMAR_KERNEL_NAME "SSE"
#include "filter_kernels_impl.h"
