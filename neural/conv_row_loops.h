// The loops every vector kernel set runs its register blocks in: columns P
// at a time (then one at a time), taps in chunks, channels in blocks. Each
// instruction set's unit includes this with its own compiler flags and
// instantiates the loops with its own Kernel type only, so no function is
// shared between units built for different processors.
#ifndef VELMAR_NEURAL_CONV_ROW_LOOPS_H
#define VELMAR_NEURAL_CONV_ROW_LOOPS_H

#include <algorithm>
#include <vector>

#include "conv_kernels.h"
#include "face_net.h"

namespace velmar {

// Kernel::lanes is the floats of one vector; Kernel::block<V, P>(layer, in,
// taps, first_tap, end_tap, last, x0, out, out_step, c0) adds taps
// [first_tap, end_tap) of P output columns from x0 and V vectors of output
// channels from c0 (starting from the bias when first_tap is 0, else from
// what `out` holds), and applies the layer's relu when `last`.

// Output channels c0 to c0 + V vectors of the row, the taps `chunk` at a
// time over all columns (a chunk's weights stay in the first-level cache
// while the columns go by); each column still adds its taps in order, so
// the sums are those of one pass.
template <typename Kernel, int V, int P>
void kernel_rows(const conv_layer& layer, const conv_input& in, float* out, long out_step, long width,
                 const std::vector<long>& taps, long c0, long chunk)
{
    const long count = static_cast<long>(taps.size());
    for (long t0 = 0; t0 < count; t0 += chunk) {
        const long t1 = std::min(count, t0 + chunk);
        const bool last = t1 == count;
        long x = 0;
        for (; x + P <= width; x += P)
            Kernel::template block<V, P>(layer, in, taps.data(), t0, t1, last, x, out, out_step, c0);
        for (; x < width; ++x)
            Kernel::template block<V, 1>(layer, in, taps.data(), t0, t1, last, x, out, out_step, c0);
    }
}

// A whole row of a layer of V vectors of channels, all taps in one pass.
template <typename Kernel, int V, int P>
void kernel_rows(const conv_layer& layer, const conv_input& in, float* out, long out_step, long width)
{
    const std::vector<long> taps = conv_taps(layer, in);
    kernel_rows<Kernel, V, P>(layer, in, out, out_step, width, taps, 0, static_cast<long>(taps.size()));
}

// A row of a layer of many channels, V vectors of them at a time, the taps
// 16 KiB of weights at a time.
template <typename Kernel, int V, int P>
void kernel_channel_blocks(const conv_layer& layer, const conv_input& in, float* out, long out_step,
                           long width)
{
    const std::vector<long> taps = conv_taps(layer, in);
    const long chunk = 16384 / (V * Kernel::lanes * static_cast<long>(sizeof(float)));
    for (long c0 = 0; c0 < layer.out_stride; c0 += V * Kernel::lanes)
        kernel_rows<Kernel, V, P>(layer, in, out, out_step, width, taps, c0, chunk);
}

}  // namespace velmar

#endif
