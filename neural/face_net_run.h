#ifndef VELMAR_NEURAL_FACE_NET_RUN_H
#define VELMAR_NEURAL_FACE_NET_RUN_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

#include <dlib/geometry/rectangle.h>
#include <dlib/pixel.h>

#include "conv_kernels.h"
#include "face_net.h"
#include "yunet_run.h"
#include "input_pyramid.h"
#include "run_control.h"

// Running the face net over one image: dlib's input pyramid made rows at a
// time, and the seven convolutions row by row down strips of the output, on
// an OpenMP team.
namespace velmar {

// The net's output over one image and the pyramid tiles that map it back.
struct net_scores {
    long rows = 0;
    long cols = 0;
    std::vector<float> scores;           // rows * cols, row by row
    std::vector<dlib::rectangle> tiles;  // where each pyramid level lies in the input
};

// Where a run's time went, layer by layer (for benchmarks).
struct run_profile {
    // Thread seconds and multiply-adds of each layer, added run after run
    // (on one thread, its wall time).
    double seconds[face_net_layers] = {};
    std::uint64_t multiply_adds[face_net_layers] = {};
    // Thread seconds spent making the input pyramid's rows (kept levels
    // included), not counted in the layers.
    double input_seconds = 0;
};

// Memory that one caller's runs reuse, one run at a time: the input
// pyramid's kept levels and each strip's rows keep their pages from one
// photo to the next instead of being allocated, cleared and faulted in
// afresh. A run holds no whole feature map: each thread works down its
// strip of the output with a few rows of every layer's map (see
// run_face_net). Memory more than twice the size a run needs is given back.
struct net_buffers {
    net_buffers();
    ~net_buffers();
    net_buffers(const net_buffers&) = delete;
    net_buffers& operator=(const net_buffers&) = delete;

    // The bytes held.
    std::uint64_t bytes() const;
    // Gives every buffer back.
    void release();

    struct strip;
    std::vector<float> kept_levels;
    std::vector<std::unique_ptr<strip>> strips;  // one per thread of the team
    yunet_buffers yunet;                         // the YuNet runner's maps
};

// The output of `net` over `image`.
//   ensures: tiles and the input are what dlib's input_rgb_image_pyramid
//            builds with the net's settings; scores[r * cols + c] is the
//            output tensor's value at row r, column c, within float rounding
//            of dlib's; rows = cols = 0 when the pyramid is smaller than the
//            net's window. The result does not depend on `threads`.
//            With `control`: control->permille rises from 0 to 1000 as the
//            convolutions' multiply-adds are done; once control->cancelled
//            is seen set (between rows), the remaining rows are
//            skipped and run_cancelled is thrown. With `buffers`, the run
//            works in them (and leaves them for the next run), else in
//            its own.
//   requires: threads >= 1; no other run uses `buffers` at the same time
net_scores run_face_net(const face_net& net, const rgb_rows& image,
                        const conv_kernels& kernels, int threads, run_control* control = nullptr,
                        net_buffers* buffers = nullptr);

// The point of the net's input that output position (column, row) is
// centred on, as dlib's output_tensor_to_input_tensor maps it.
dlib::dpoint output_to_input(const face_net& net, dlib::dpoint p);

}  // namespace velmar

#endif
