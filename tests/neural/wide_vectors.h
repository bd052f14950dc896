#ifndef VELMAR_TESTS_NEURAL_WIDE_VECTORS_H
#define VELMAR_TESTS_NEURAL_WIDE_VECTORS_H

#include "neural/conv_kernels.h"

// The portable kernels with the loops that the vector units share (Winograd's
// transforms, the single output channel) instantiated for sixteen-float
// vectors, the AVX-512 unit's width, on generic vectors.
const velmar::conv_kernels& wide_vector_kernels();

#endif
