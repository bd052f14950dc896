// Before a process first uses a set of vector kernels, the set is checked on
// a small fixed case against the portable kernels: a processor (or a build)
// on which a set computes something else falls back to the next set.
#ifndef VELMAR_NEURAL_KERNEL_CHECK_H
#define VELMAR_NEURAL_KERNEL_CHECK_H

#include <cstdio>
#include <functional>
#include <vector>

#include "conv_kernels.h"

namespace velmar {

// ensures: returns whether `set` computes what the portable kernels compute
//          on a small fixed case of each of its entry points: a 5x5 row of
//          16 to 24 channels (its values within float rounding), two rows
//          at once by Winograd's transforms at strides 1 and 2 (within float
//          rounding of the portable row), two rows of one output channel and
//          the input pyramid's interpolation (the same bits).
bool agrees_with_portable(const conv_kernels& set);

// ensures: returns the set to use of `sets` (the portable set first, the best
//          last): the one named `wanted` when one is so named, else the last;
//          but a set that `agrees` refuses is passed over for the one before
//          it, and each one passed over is said once on `errors`
//          ("velmar: the NAME kernels disagree with the portable ones on this
//          processor; using NAME"). The first set is taken unchecked.
//   requires: sets is not empty
const conv_kernels& first_agreeing_kernels(const std::vector<const conv_kernels*>& sets, const char* wanted,
                                           const std::function<bool(const conv_kernels&)>& agrees,
                                           std::FILE* errors);

}  // namespace velmar

#endif
