#ifndef VELMAR_NEURAL_DESCRIPTOR_NET_H
#define VELMAR_NEURAL_DESCRIPTOR_NET_H

#include <string>
#include <vector>

#include "face_net.h"

// dlib's face recognition model in the form our engine runs: the ResNet
// that maps an aligned 150x150 face chip to 128 numbers, with each affine
// layer folded into the convolution before it.
namespace velmar {

// The side of the chip the net reads, in pixels.
constexpr long descriptor_chip_side = 150;
// The numbers of a face descriptor.
constexpr int descriptor_length = 128;

// Two 3x3 convolutions and the shortcut around them:
//   out = relu(second(first(in)) + shortcut(in)),
// shortcut(in) = in, or with `halves` in averaged over 2x2 blocks (stride 2).
// Where the two parts differ in size or channels, the missing values count
// as 0 and the output has the larger of each.
struct residual_block {
    conv_layer first;   // with relu; stride 2 and no padding when it halves
    conv_layer second;  // stride 1, without relu
    bool halves = false;
};

struct descriptor_net {
    conv_layer stem;  // 7x7, stride 2, with relu, then a 3x3 max pool of stride 2
    std::vector<residual_block> blocks;
    // The output: the average of the last map over all positions (features
    // numbers), times projection[i * descriptor_length + j].
    int features = 0;
    std::vector<float> projection;
    // The input layer: the mean subtracted from each channel before dividing by 256.
    float avg_red = 0, avg_green = 0, avg_blue = 0;
};

// The largest size of a weight or bias of the folded net that is taken for a
// trained one (dlib's net has none above 7).
constexpr float largest_weight = 1e4f;

// Reads dlib's serialized face recognition model at `path` with dlib's
// deserializer and folds it.
//   ensures: only a regular file of at most 64 MiB is opened; every tensor's
//            sizes are checked before dlib reads its values (bounded_model_buf);
//            the file holds the net and nothing after it; the net has the
//            layer shapes of dlib_descriptor_net and finite weights, none
//            of them (folded) above largest_weight in size.
//   throws: dlib::serialization_error "PATH: REASON" (one line) for a file
//           that is missing, not a regular file, unreadable, damaged or
//           another model.
descriptor_net load_descriptor_net(const std::string& path);

}  // namespace velmar

#endif
