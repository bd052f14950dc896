// Before a process first uses a set of vector kernels, the set is checked on
// a small fixed case against the portable kernels: a processor (or a build)
// on which a set computes something else falls back to the next set.
#ifndef VELMAR_NEURAL_KERNEL_CHECK_H
#define VELMAR_NEURAL_KERNEL_CHECK_H

#include <cstdio>
#include <functional>
#include <string>
#include <type_traits>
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
//          Any kernel set type with a `name` serves.
//   requires: sets is not empty
template <typename kernels>
const kernels& first_agreeing_kernels(const std::vector<const kernels*>& sets, const char* wanted,
                                      const std::function<bool(const std::common_type_t<kernels>&)>& agrees,
                                      std::FILE* errors)
{
    std::size_t chosen = sets.size() - 1;
    for (std::size_t i = 0; wanted && i < sets.size(); ++i)
        if (std::string(wanted) == sets[i]->name)
            chosen = i;
    std::vector<std::size_t> passed_over;
    while (chosen > 0 && !agrees(*sets[chosen]))
        passed_over.push_back(chosen--);
    for (const std::size_t i : passed_over)
        std::fprintf(errors, "velmar: the %s kernels disagree with the portable ones on this processor; using %s\n",
                     sets[i]->name, sets[chosen]->name);
    return *sets[chosen];
}

}  // namespace velmar

#endif
