// The row kernels of the face net: one output row of a folded convolution
// (neural/face_net.h) over an input laid out with any channel, row and pixel
// step, written channels-last.
#ifndef VELMAR_NEURAL_CONV_KERNELS_H
#define VELMAR_NEURAL_CONV_KERNELS_H

#include <vector>

namespace velmar {

struct conv_layer;

// Where the input of a row lies: in[c * channel_step + y * row_step + x * pixel_step]
// for channel c at row y and column x of the window of output column 0.
struct conv_input {
    const float* data;
    long channel_step;
    long row_step;
    long pixel_step;
};

struct conv_kernels {
    // out[x * out_step + co] = the layer's value at output column x, channel
    // co < layer.out_stride, for x < width, with `in` at the top-left corner of
    // output column 0's window. The window must lie inside the input (padding
    // is the caller's).
    void (*row)(const conv_layer& layer, const conv_input& in, float* out, long out_step,
                long width);
    const char* name;
};

// ensures: returns the offset from a window's top-left corner in `in` of
//          each (ky, kx, ci) of `layer`'s window, in the order of its
//          weights (ky, then kx, then ci): what the vector kernels step
//          through.
std::vector<long> conv_taps(const conv_layer& layer, const conv_input& in);

// Plain C++, available everywhere the program runs.
const conv_kernels& portable_conv_kernels();

// Every set of kernels this processor runs: the portable ones, then AVX2
// with FMA where it has both, then AVX-512 (AVX512F) where it has it. They
// round differently (fused multiply-adds, other summation orders); all stay
// within float rounding of dlib's values.
std::vector<const conv_kernels*> available_conv_kernels();

// The last of available_conv_kernels(), unless the environment variable
// VELMAR_NEURAL_KERNELS names another of them ("portable", "AVX2+FMA",
// "AVX-512"), read once.
const conv_kernels& best_conv_kernels();

}  // namespace velmar

#endif
