#ifndef VELMAR_NEURAL_DESCRIPTOR_NET_RUN_H
#define VELMAR_NEURAL_DESCRIPTOR_NET_RUN_H

#include <array>
#include <vector>

#include <dlib/matrix.h>
#include <dlib/pixel.h>

#include "conv_kernels.h"
#include "descriptor_net.h"

// Running the face recognition net over one aligned face chip, on the
// calling thread.
namespace velmar {

using face_descriptor = std::array<float, descriptor_length>;

// The feature maps of one caller's runs, kept from chip to chip.
struct descriptor_buffers {
    std::vector<float> maps[4];
};

// The descriptor of `chip`.
//   requires: chip is descriptor_chip_side pixels square; no other run uses
//             `buffers` at the same time.
//   ensures: returns what dlib's net (dlib_descriptor_net) gives for the chip,
//            within float rounding: the same numbers for every call with
//            the same kernels. With `buffers` the run works in them.
face_descriptor describe_chip(const descriptor_net& net, const dlib::matrix<dlib::rgb_pixel>& chip,
                              const conv_kernels& kernels, descriptor_buffers* buffers = nullptr);

// The multiply-adds of one run of the net's convolutions and output layer.
double descriptor_multiply_adds(const descriptor_net& net);

}  // namespace velmar

#endif
