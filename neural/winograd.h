// Winograd's minimal filtering F(2x2, 5x5) for the face net's stride-1 5x5
// convolutions: a 6x6 tile of the input gives a 2x2 block of the output
// with 36 multiply-adds per input and output channel instead of 100.
//
//   out = A^T [ (G g G^T) . (B^T d B) ] A
//
// over the interpolation points 0, 1, -1, 2, -2 and infinity; g is a 5x5
// kernel, d a 6x6 tile of the input and "." the product value by value,
// summed over the input channels. B^T and A^T have small integer entries;
// G (with its sixths and 24ths) is applied once, to the weights, in double.
#ifndef VELMAR_NEURAL_WINOGRAD_H
#define VELMAR_NEURAL_WINOGRAD_H

#include "face_net.h"

namespace velmar {

// The tile's side and the output block's side.
constexpr int winograd_tile = 6;
constexpr int winograd_block = 2;
constexpr int winograd_points = winograd_tile * winograd_tile;

// Output tiles a vector kernel transforms and multiplies at once: their
// transformed input and products stay in the second-level cache.
constexpr long winograd_group_tiles = 16;

// Whether `layer` is one that F(2x2, 5x5) computes: 5x5, stride 1, channels
// padded to whole vectors of eight.
bool winograd_fits(const conv_layer& layer);

// ensures: returns G g G^T of each (input, output) channel pair of `layer`,
//          laid out [point][ci][co] with point = row * 6 + column of the
//          6x6 transform, ci < in_channels and co < out_stride (the
//          rounding channels' weights are 0), computed in double and
//          rounded once.
// requires: winograd_fits(layer)
aligned_floats winograd_weights(const conv_layer& layer);

// The floats of scratch memory a vector kernel needs for a layer whose
// input pixels are `pixel_step` floats apart.
long winograd_scratch_floats(const conv_layer& layer, long pixel_step);

}  // namespace velmar

#endif
