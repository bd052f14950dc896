// The row kernels of the YuNet runner (neural/yunet_run.h): one output row
// of a layer (neural/yunet_net.h) over maps laid out channels-last (a row of
// `cols` pixels, each its channels side by side), built for each instruction
// set from one source and chosen at run time.
//
// Every output value is the bias plus the products of the window in one
// fixed order (ky, kx, then input channel), whatever the row or the team, so
// a set gives the same bits for every thread count; the sets differ from
// one another by their fused multiply-adds.
#ifndef VELMAR_NEURAL_YUNET_KERNELS_H
#define VELMAR_NEURAL_YUNET_KERNELS_H

#include <vector>

namespace velmar {

struct yunet_layer;

// A map's place: value (y, x, c) at row(y)[x * channels + c], for the rows
// held: all `rows` of the map, or, with `ring` set, the last `ring` rows
// made, row y in slot y % ring.
struct yunet_map_view {
    const float* data;
    long rows;
    long cols;
    int channels;
    long ring = 0;
    const float* row(long y) const { return data + (ring ? y % ring : y) * cols * channels; }
};

struct yunet_kernels {
    // Output row y of a convolution (dense or depthwise, 1x1 or 3x3, stride
    // 1 or 2, zero padding) over `in`: out[x * out_channels + co].
    void (*conv_row)(const yunet_layer& layer, const yunet_map_view& in, long y, float* out, long out_cols);
    const char* name;
};

// Output row y of a 2x2 max pool of stride 2 over `in`.
void yunet_max_pool_row(const yunet_map_view& in, long y, float* out, long out_cols);

// Output row y of `finer` plus `coarse` enlarged twice by nearest neighbour.
void yunet_upsample_add_row(const yunet_map_view& coarse, const yunet_map_view& finer, long y, float* out);

// Every set this processor runs: portable, then AVX2 with FMA, then AVX-512.
std::vector<const yunet_kernels*> available_yunet_kernels();

// ensures: returns whether `set` computes what the portable set computes,
//          within float rounding, on small fixed layers of each kind the net
//          has (a dense 3x3 of stride 2 from 3 channels, 1x1s from 16 and
//          64 channels, a depthwise 3x3, rows of widths that reach every
//          edge and tail).
bool yunet_agrees_with_portable(const yunet_kernels& set);

// The last of available_yunet_kernels(), unless VELMAR_NEURAL_KERNELS names
// another of them ("portable", "AVX2+FMA", "AVX-512"), read once; a set that
// does not agree with the portable one gives way to the set before it, said
// once on standard error (first_agreeing_kernels of neural/kernel_check.h).
const yunet_kernels& best_yunet_kernels();

}  // namespace velmar

#endif
