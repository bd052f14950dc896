#include "yunet_run.h"

#include <chrono>
#include <cmath>
#include <stdexcept>

#include <omp.h>

namespace velmar {

std::size_t yunet_buffers::bytes() const
{
    std::size_t total = 0;
    for (const auto& m : maps)
        total += m.capacity() * sizeof(float);
    return total;
}

void yunet_buffers::release()
{
    maps.clear();
    maps.shrink_to_fit();
}

namespace {

float sigmoid(float v) { return 1.0f / (1.0f + std::exp(-v)); }

}  // namespace

bool run_yunet(const yunet_net& net, const float* bgr, long rows, long cols, const yunet_kernels& kernels,
               yunet_raw& out, yunet_buffers& buffers, std::vector<double>* layer_seconds,
               const std::atomic<bool>* cancelled)
{
    if (layer_seconds)
        layer_seconds->resize(net.layers.size(), 0.0);
    if (rows <= 0 || cols <= 0 || rows % 32 != 0 || cols % 32 != 0 || rows > yunet_max_side || cols > yunet_max_side)
        throw std::invalid_argument("run_yunet: the image's sides must be multiples of 32");
    const std::size_t maps = net.map_channels.size();
    std::vector<yunet_map_view> views(maps);
    // Each map takes a free store when it is made and frees it after the
    // last layer that reads it; stores keep their memory from image to image.
    std::vector<int> slot_of(maps, -1);
    std::vector<bool> busy(buffers.maps.size(), false);
    const auto take_slot = [&]() {
        for (std::size_t k = 0; k < busy.size(); ++k)
            if (!busy[k]) {
                busy[k] = true;
                return static_cast<int>(k);
            }
        buffers.maps.emplace_back();
        busy.push_back(true);
        return static_cast<int>(busy.size() - 1);
    };
    views[0] = {bgr, rows, cols, net.map_channels[0]};
    const auto size_of = [&](std::size_t m) {
        const long s = net.map_stride[m];
        return yunet_map_view{nullptr, rows / s, cols / s, net.map_channels[m]};
    };

    for (std::size_t i = 0; i < net.layers.size(); ++i) {
        if (cancelled && cancelled->load())
            return false;
        const yunet_layer& layer = net.layers[i];
        const auto o = static_cast<std::size_t>(layer.output);
        yunet_map_view target = size_of(o);
        slot_of[o] = take_slot();
        std::vector<float>& store = buffers.maps[static_cast<std::size_t>(slot_of[o])];
        store.resize(static_cast<std::size_t>(target.rows * target.cols * target.channels));
        target.data = store.data();
        views[o] = target;
        float* const data = store.data();
        const long row_floats = target.cols * target.channels;
        const yunet_map_view& in = views[static_cast<std::size_t>(layer.input)];
        const yunet_map_view* finer = layer.finer >= 0 ? &views[static_cast<std::size_t>(layer.finer)] : nullptr;
        const long out_rows = target.rows, out_cols = target.cols;
        const auto started = std::chrono::steady_clock::now();
#pragma omp parallel for schedule(static) if (out_rows * row_floats > 16384)
        for (long y = 0; y < out_rows; ++y) {
            float* row = data + y * row_floats;
            switch (layer.op) {
            case yunet_op::conv:
                kernels.conv_row(layer, in, y, row, out_cols);
                break;
            case yunet_op::max_pool:
                yunet_max_pool_row(in, y, row, out_cols);
                break;
            case yunet_op::upsample_add:
                yunet_upsample_add_row(in, *finer, y, row);
                break;
            }
        }
        if (layer_seconds)
            (*layer_seconds)[i] += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        for (std::size_t m = 0; m < maps; ++m)
            if (net.last_use[m] == static_cast<int>(i) && slot_of[m] >= 0)
                busy[static_cast<std::size_t>(slot_of[m])] = false;
    }

    for (int s = 0; s < yunet_strides; ++s)
        for (int k = 0; k < yunet_outputs; ++k) {
            const auto si = static_cast<std::size_t>(s), ki = static_cast<std::size_t>(k);
            const yunet_map_view& v = views[static_cast<std::size_t>(net.heads[si][ki])];
            const int first = net.head_channel[si][ki];
            const int channels = yunet_output_channels[ki];
            out.rows[si] = v.rows;
            out.cols[si] = v.cols;
            auto& values = out.values[si][ki];
            values.resize(static_cast<std::size_t>(v.rows * v.cols * channels));
            for (long cell = 0; cell < v.rows * v.cols; ++cell)
                for (int c = 0; c < channels; ++c)
                    values[static_cast<std::size_t>(cell * channels + c)] = v.data[cell * v.channels + first + c];
            if (k == static_cast<int>(yunet_output::cls) || k == static_cast<int>(yunet_output::obj))
                for (float& value : values)
                    value = sigmoid(value);
        }
    return true;
}

}  // namespace velmar
