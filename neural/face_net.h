#ifndef VELMAR_NEURAL_FACE_NET_H
#define VELMAR_NEURAL_FACE_NET_H

#include <array>
#include <cstddef>
#include <new>
#include <string>
#include <vector>

#include <dlib/image_processing/box_overlap_testing.h>

// dlib's CNN face model in the form our engine runs: seven convolutions with
// each affine layer folded into the convolution before it, the input
// pyramid's settings and the detection window of dlib's loss_mmod.
namespace velmar {

// Memory on 64-byte boundaries, so that a vector kernel's loads of a tap's
// weights (whole vectors, rows of a multiple of eight floats) never straddle
// two cache lines, wherever the allocator would have put them.
template <typename T>
struct cache_aligned_allocator {
    using value_type = T;
    static constexpr std::align_val_t alignment{64};

    cache_aligned_allocator() = default;
    template <typename U>
    cache_aligned_allocator(const cache_aligned_allocator<U>&) noexcept
    {
    }
    T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), alignment)); }
    void deallocate(T* p, std::size_t) noexcept { ::operator delete(p, alignment); }
    template <typename U>
    bool operator==(const cache_aligned_allocator<U>&) const noexcept
    {
        return true;
    }
    template <typename U>
    bool operator!=(const cache_aligned_allocator<U>&) const noexcept
    {
        return false;
    }
};

using aligned_floats = std::vector<float, cache_aligned_allocator<float>>;

// One convolution, with the affine layer after it folded in:
//   out[co](y, x) = relu?(bias[co] + sum over ky, kx < size, ci < in_channels of
//                   weights[((ky * size + kx) * in_channels + ci) * out_stride + co] *
//                   in[ci](y * stride - padding + ky, x * stride - padding + kx))
// with values outside the input taken as 0. out_stride is out_channels rounded
// up to a multiple of 8 (1 for a single output channel); the weights and biases
// of the rounding channels are 0.
struct conv_layer {
    int in_channels = 0;
    int out_channels = 0;
    int out_stride = 0;
    int size = 0;
    int stride = 1;
    int padding = 0;
    bool relu = false;
    aligned_floats weights;
    aligned_floats bias;
    // The weights in the form Winograd's transforms take (neural/winograd.h)
    // when the layer is one they compute, else empty.
    aligned_floats winograd;
};

// ensures: returns the rows (or columns) of `layer`'s output over an input of
//          `in` rows (or columns), its padding included: 0 when the window
//          does not fit.
inline long conv_output_size(const conv_layer& layer, long in)
{
    const long span = in + 2 * layer.padding - layer.size;
    return span < 0 ? 0 : span / layer.stride + 1;
}

// The number of convolutions of the face model.
constexpr int face_net_layers = 7;

struct face_net {
    std::array<conv_layer, face_net_layers> layers;
    // The input layer: the mean subtracted from each channel before dividing by
    // 256, and the padding between and around the pyramid's tiles.
    float avg_red = 0, avg_green = 0, avg_blue = 0;
    unsigned long pyramid_padding = 0;
    unsigned long pyramid_outer_padding = 0;
    // loss_mmod's single detection window and its non-maximum suppression.
    unsigned long window_width = 0;
    unsigned long window_height = 0;
    std::string label;
    dlib::test_box_overlap overlaps_nms;
};

// Reads dlib's serialized face model at `path` with dlib's deserializer and
// folds it (see conv_layer).
//   ensures: only a regular file of at most 64 MiB is opened; every tensor's
//            sizes are checked against the bytes left before dlib reads its
//            values (bounded_model_buf); the file holds the net and nothing
//            after it; the net has the
//            layer shapes of dlib_face_net (neural/dlib_face_net.h), one
//            detection window without box regression, and finite weights.
//   throws: dlib::serialization_error "PATH: REASON" (one line) for a file
//           that is missing, not a regular file, unreadable or damaged.
face_net load_face_net(const std::string& path);

}  // namespace velmar

#endif
