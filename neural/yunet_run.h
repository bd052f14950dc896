// The forward pass of a layer list (neural/yunet_net.h) over one image on
// the row kernels (neural/yunet_kernels.h): each layer's rows shared out to
// the team, each map given back after the last layer that reads it.
#ifndef VELMAR_NEURAL_YUNET_RUN_H
#define VELMAR_NEURAL_YUNET_RUN_H

#include <array>
#include <atomic>
#include <cstddef>
#include <functional>
#include <vector>

#include "yunet_kernels.h"
#include "yunet_net.h"

namespace velmar {

// The raw outputs: for stride yunet_stride_sizes[s], rows[s] x cols[s]
// cells, and values[s][o] holding output o channels-last,
// values[s][o][(r * cols[s] + c) * yunet_output_channels[o] + k]; cls and
// obj through the sigmoid, as the file gives them.
struct yunet_raw {
    std::array<long, yunet_strides> rows{};
    std::array<long, yunet_strides> cols{};
    std::array<std::array<std::vector<float>, yunet_outputs>, yunet_strides> values;
};

// The maps of a run, kept by a worker from image to image: the maps held
// whole, and each thread's rings of the maps that a chain of layers passes
// along (see run_yunet), and a place for the outputs. Each grows to the
// largest image's needs, without copying what it held.
struct yunet_buffers {
    std::vector<std::vector<float>> maps;
    std::vector<std::vector<float>> rings;  // [thread]: the rings of a chain's maps and of the input
    std::vector<float> input;               // the input, when it is made whole
    yunet_raw outputs;                      // for callers that keep theirs here
    std::size_t bytes() const;
    void release();
};

// The largest input side the runner takes (a multiple of 32).
constexpr long yunet_max_side = 32768;

// The layers run in chains: a layer whose output only the next layer reads
// (not a head, not an enlargement's) passes it on a row at a time, max pools
// included, so that only the chain's last map is held whole. The
// chain's last map is made in blocks of rows shared out to the team; in a
// block, a row of each layer is made as soon as the rows it reads of the
// layer before are, so that the other maps of the chain live in rings of a
// few rows, and only the rows above a block's first are made twice.
// requires: rows and cols are positive multiples of 32, at most
//           yunet_max_side; `bgr` holds rows * cols pixels, each its blue,
//           green and red values (0 to 255) side by side.
// ensures: `out` holds the net's outputs over the image, computed with
//          `kernels` by the team of the calling thread (omp_get_max_threads),
//          the same bits for every team size.
//          `bgr` may be null when `input_row` is given: the input is then
//          made a band at a time, input_row(y, row) writing row y's
//          cols * 3 values; it is called from the team's threads.
//          With `layer_seconds`, each layer's wall time is added to its
//          entry (resized to the layers). With `cancelled`, looked at before
//          each layer and as a chain's first layer makes its rows: once it
//          is set, returns false with `out` unset; else returns true.
using yunet_input_row = std::function<void(long y, float* row)>;
bool run_yunet(const yunet_net& net, const float* bgr, long rows, long cols, const yunet_kernels& kernels,
               yunet_raw& out, yunet_buffers& buffers, std::vector<double>* layer_seconds = nullptr,
               const std::atomic<bool>* cancelled = nullptr, const yunet_input_row& input_row = nullptr);

}  // namespace velmar

#endif
