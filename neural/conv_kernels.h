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

// The four-column part of a row of the input pyramid (neural/input_pyramid.h):
// out[c] = ((inv_tb * inv_lr[c]) * top[left[c]] + (inv_tb * lr[c]) * top[left[c] + 1])
//          + (tb * inv_lr[c]) * bottom[left[c]] + (tb * lr[c]) * bottom[left[c] + 1]
// for c < count, each product and sum rounded to float in that order, as
// dlib's resize_image rounds them. offsets[c] is left[c] less the left of
// the first column of c's block of eight (at most 14); top and bottom hold
// 16 readable floats beyond their last left.
struct bilinear_columns {
    const float* top;
    const float* bottom;
    const int* left;
    const int* offsets;
    const float* lr;
    const float* inv_lr;
    float tb, inv_tb;
    long count;
};

// The plain loop, the same bits on every processor.
void portable_bilinear_rows(const bilinear_columns& in, float* out);

struct conv_kernels {
    // out[x * out_step + co] = the layer's value at output column x, channel
    // co < layer.out_stride, for x < width, with `in` at the top-left corner of
    // output column 0's window. The window must lie inside the input (padding
    // is the caller's).
    void (*row)(const conv_layer& layer, const conv_input& in, float* out, long out_step,
                long width);
    const char* name;
    // The input pyramid's interpolation on the same instruction set (or an
    // older one): every set gives the same bits.
    void (*bilinear)(const bilinear_columns& in, float* out) = portable_bilinear_rows;
    // Two output rows at once by Winograd's transforms (neural/winograd.h)
    // where the set has them, else null: out0 is row(layer, in, ...) and
    // out1 the same layer.stride input rows down, within float rounding;
    // `scratch` holds
    // winograd_scratch_floats(layer, in.pixel_step) floats. Layers without
    // Winograd weights, and inputs the set's tiles do not take, go to row().
    void (*winograd_rows)(const conv_layer& layer, const conv_input& in, float* out0, float* out1,
                          long out_step, long width, float* scratch) = nullptr;
    // Two output rows of a single output channel (the face net's scores) at
    // once where the set has it, else null: out0 is row(layer, in, ...) and
    // out1 the same layer.stride input rows down, the same bits as row()
    // gives each.
    void (*single_channel_rows)(const conv_layer& layer, const conv_input& in, float* out0, float* out1,
                                long out_step, long width) = nullptr;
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
// "AVX-512"), read once; checked against the portable kernels on its first
// use (first_agreeing_kernels of neural/kernel_check.h), a set that
// disagrees giving way to the one before it, said once on standard error.
const conv_kernels& best_conv_kernels();

}  // namespace velmar

#endif
