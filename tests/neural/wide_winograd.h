#ifndef VELMAR_TESTS_NEURAL_WIDE_WINOGRAD_H
#define VELMAR_TESTS_NEURAL_WIDE_WINOGRAD_H

#include "neural/conv_kernels.h"

// The portable row kernels with the Winograd loops instantiated for
// sixteen-float vectors (the AVX-512 unit's width) on generic vectors.
const velmar::conv_kernels& wide_winograd_kernels();

#endif
