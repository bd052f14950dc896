// Winograd's minimal filtering for the face net's 5x5 convolutions, two
// output rows by two output columns at a time:
//
//   out = A^T [ (G g G^T) . (B^T d B) ] A
//
// g is a 5x5 kernel, d a tile of the input and "." the product value by
// value, summed over the input channels.
// - Stride 1: F(2x2, 5x5) over the points 0, 1, -1, 2, -2 and infinity, a
//   6x6 tile: 36 products where the direct convolution has 100.
// - Stride 2: the even and the odd rows and columns of the input apart.
//   Along each axis the kernel's taps 0, 2, 4 meet the even values and taps
//   1, 3 the odd ones, so F(2, 3) (points 0, 1, -1, infinity) runs on four
//   even values and F(2, 2) (points 0, 1, infinity) on three odd ones: a
//   7x7 tile, the even values first, and 49 products for 100.
// B^T and A^T have entries 0, 1, -1 and small integers; G (with its
// halves, sixths and 24ths) is applied once, to the weights, in double.
#ifndef VELMAR_NEURAL_WINOGRAD_H
#define VELMAR_NEURAL_WINOGRAD_H

#include "face_net.h"

namespace velmar {

// The output block's side, and the tile's side and points for a stride.
constexpr int winograd_block = 2;
constexpr int winograd_tile(int stride) { return stride == 1 ? 6 : 7; }
constexpr int winograd_points(int stride) { return winograd_tile(stride) * winograd_tile(stride); }

// Output tiles a vector kernel transforms and multiplies at once: their
// transformed input and products stay in the second-level cache. A kernel
// rounds it up to whole passes of its product loop, to at most
// winograd_max_group_tiles.
constexpr long winograd_group_tiles = 16;
constexpr long winograd_max_group_tiles = 32;

// Whether `layer` is one that these transforms compute: 5x5, stride 1 or
// 2, channels padded to whole vectors of eight.
bool winograd_fits(const conv_layer& layer);

// ensures: returns G g G^T of each (input, output) channel pair of `layer`,
//          laid out [point][ci][co] with point = row * tile + column of the
//          transform, ci < in_channels and co < out_stride (the rounding
//          channels' weights are 0), computed in double and rounded once.
// requires: winograd_fits(layer)
aligned_floats winograd_weights(const conv_layer& layer);

// The floats of scratch memory a vector kernel needs for a layer whose
// input pixels are `pixel_step` floats apart.
long winograd_scratch_floats(const conv_layer& layer, long pixel_step);

}  // namespace velmar

#endif
