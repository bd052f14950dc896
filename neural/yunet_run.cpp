#include "yunet_run.h"

#include <algorithm>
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
    for (const auto& b : rings)
        total += b.capacity() * sizeof(float);
    for (const auto& stride : outputs.values)
        for (const auto& v : stride)
            total += v.capacity() * sizeof(float);
    return total + input.capacity() * sizeof(float);
}

void yunet_buffers::release()
{
    maps.clear();
    maps.shrink_to_fit();
    rings.clear();
    rings.shrink_to_fit();
    std::vector<float>().swap(input);
    outputs = yunet_raw{};
}

namespace {

float sigmoid(float v) { return 1.0f / (1.0f + std::exp(-v)); }

// ensures: v holds n values; when it must grow, it is made anew, with room
//          for a quarter more (a larger photo of a batch then fits, and
//          memory not yet touched costs nothing): what it held is not
//          copied.
void fit(std::vector<float>& v, std::size_t n)
{
    if (v.capacity() < n) {
        std::vector<float>().swap(v);
        v.reserve(n + n / 4);
    }
    v.resize(n);
}

struct row_range {
    long begin = 0, end = 0;
};

// ensures: returns the rows of `layer`'s input, of `in_rows`, that its
//          output rows `out` read.
row_range input_rows(const yunet_layer& layer, row_range out, long in_rows)
{
    row_range in;
    if (layer.op == yunet_op::max_pool) {
        in = {2 * out.begin, 2 * out.end};
    } else {
        const long pad = (layer.size - 1) / 2;
        in = {out.begin * layer.stride - pad, (out.end - 1) * layer.stride - pad + layer.size};
    }
    in.begin = std::max(in.begin, 0L);
    in.end = std::min(in.end, in_rows);
    return in;
}

// ensures: returns the last layer of the chain that starts at layer `first`.
std::size_t chain_end(const yunet_net& net, std::size_t first)
{
    std::size_t last = first;
    const auto row_local = [](const yunet_layer& l) { return l.op == yunet_op::conv || l.op == yunet_op::max_pool; };
    while (last + 1 < net.layers.size()) {
        const yunet_layer& now = net.layers[last];
        const yunet_layer& next = net.layers[last + 1];
        if (!row_local(now) || !row_local(next) || next.input != now.output ||
            net.last_use[static_cast<std::size_t>(now.output)] != static_cast<int>(last + 1))
            break;
        ++last;
    }
    return last;
}

// One output row of `layer`.
void layer_row(const yunet_layer& layer, const yunet_kernels& kernels, const yunet_map_view& in,
               const yunet_map_view* finer, long y, float* row, long out_cols)
{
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

// The rows of one block of a chain's last map: the rows of each layer of the
// chain that they read, first to last.
std::vector<row_range> chain_rows(const yunet_net& net, std::size_t first, std::size_t length, row_range last_rows,
                                  const std::vector<long>& map_rows)
{
    std::vector<row_range> need(length);
    need[length - 1] = last_rows;
    for (std::size_t k = length - 1; k > 0; --k) {
        const yunet_layer& l = net.layers[first + k];
        need[k - 1] = input_rows(l, need[k], map_rows[static_cast<std::size_t>(l.input)]);
    }
    return need;
}

// The store each map held whole is made in, and each store's size: a map
// takes the first free store when it is made and frees it after the last
// layer that reads it; an enlargement is added in place to a finer map that
// nothing reads after it. Worked out before the run, so that each store is
// sized once for the image (and not made anew half-way when a later map is
// larger than the one it held first).
struct map_stores {
    std::vector<int> store_of;         // [map]: -1 for the input and the maps held in rings
    std::vector<std::size_t> floats;   // [store]
};

map_stores plan_stores(const yunet_net& net, long rows, long cols)
{
    const std::size_t maps = net.map_channels.size();
    map_stores plan;
    plan.store_of.assign(maps, -1);
    std::vector<int> holding(maps, -1);  // the store of each map still to be read
    std::vector<bool> busy;
    for (std::size_t i = 0; i < net.layers.size();) {
        const std::size_t last = chain_end(net, i);
        const yunet_layer& final_layer = net.layers[last];
        const auto o = static_cast<std::size_t>(final_layer.output);
        int store = -1;
        if (last == i && final_layer.op == yunet_op::upsample_add &&
            net.last_use[static_cast<std::size_t>(final_layer.finer)] == static_cast<int>(i)) {
            store = holding[static_cast<std::size_t>(final_layer.finer)];
            holding[static_cast<std::size_t>(final_layer.finer)] = -1;
        }
        if (store < 0) {
            const auto free = std::find(busy.begin(), busy.end(), false);
            store = static_cast<int>(free - busy.begin());
            if (free == busy.end()) {
                busy.push_back(false);
                plan.floats.push_back(0);
            }
        }
        const auto st = static_cast<std::size_t>(store);
        busy[st] = true;
        plan.store_of[o] = store;
        holding[o] = store;
        const long s = net.map_stride[o];
        const auto floats = static_cast<std::size_t>((rows / s) * (cols / s) * net.map_channels[o]);
        plan.floats[st] = std::max(plan.floats[st], floats);
        for (std::size_t m = 0; m < maps; ++m) {
            const bool read_last = net.last_use[m] >= static_cast<int>(i) && net.last_use[m] <= static_cast<int>(last);
            if (read_last && holding[m] >= 0) {
                busy[static_cast<std::size_t>(holding[m])] = false;
                holding[m] = -1;
            }
        }
        i = last + 1;
    }
    return plan;
}

// The rows of its input a layer's window holds at once: a ring of this many
// rows of the layer before suffices when each row is made as soon as its
// window is complete.
long window_rows(const yunet_layer& layer) { return layer.op == yunet_op::max_pool ? 2 : layer.size; }

// Layers first to last of a chain, its last map made whole into `store`.
// The last map's rows are shared out to the team in blocks; within a block a
// row of each layer is made as soon as the rows of the layer before that it
// reads are there, so each of the chain's other maps lives in a ring of a few
// rows (its reader's window), and no row is made twice but at a block's top.
// Once `cancelled` is set, no further row of the chain's first layer is made
// (a chain from the input to stride 8 holds most of the net's work).
template <typename SizeOf>
void run_chain(const yunet_net& net, std::size_t first, std::size_t last, const yunet_kernels& kernels,
               const std::vector<yunet_map_view>& views, const SizeOf& size_of, long rows, long cols,
               const yunet_input_row& input_row, float* store, int team, yunet_buffers& buffers,
               const std::atomic<bool>* cancelled)
{
    const auto stopped = [cancelled] { return cancelled && cancelled->load(std::memory_order_relaxed); };
    const std::size_t length = last - first + 1;
    std::vector<long> map_rows(net.map_channels.size());
    for (std::size_t m = 0; m < map_rows.size(); ++m)
        map_rows[m] = size_of(m).rows;
    const long out_rows = size_of(static_cast<std::size_t>(net.layers[last].output)).rows;
    const long block = std::max<long>(4, (out_rows + team - 1) / team);
    const long blocks = (out_rows + block - 1) / block;
    const yunet_map_view first_in = views[static_cast<std::size_t>(net.layers[first].input)];
    // The input's ring, when the chain reads it and it is made a row at a time.
    const bool input_ring = net.layers[first].input == 0 && !first_in.data;

    // Each thread's rings, one store: the input's, then layer k's output
    // read by layer k + 1.
    std::vector<std::size_t> offset(length, 0);
    std::vector<long> ring(length, 0);
    std::size_t floats = input_ring ? static_cast<std::size_t>(window_rows(net.layers[first]) * cols * 3) : 0;
    for (std::size_t k = 0; k + 1 < length; ++k) {
        const yunet_map_view m = size_of(static_cast<std::size_t>(net.layers[first + k].output));
        ring[k] = window_rows(net.layers[first + k + 1]);
        offset[k] = floats;
        floats += static_cast<std::size_t>(ring[k] * m.cols * m.channels);
    }
    if (buffers.rings.size() < static_cast<std::size_t>(team))
        buffers.rings.resize(static_cast<std::size_t>(team));
    for (auto& thread : buffers.rings)
        if (thread.size() < floats)
            fit(thread, floats);

#pragma omp parallel num_threads(team) if (blocks > 1)
    {
        float* const base = buffers.rings[static_cast<std::size_t>(omp_get_thread_num())].data();
        std::vector<yunet_map_view> made(length);
        for (std::size_t k = 0; k < length; ++k) {
            made[k] = size_of(static_cast<std::size_t>(net.layers[first + k].output));
            made[k].data = k + 1 < length ? base + offset[k] : store;
            made[k].ring = k + 1 < length ? ring[k] : 0;
        }
        yunet_map_view in = first_in;
        if (input_ring)
            in = {base, rows, cols, 3, window_rows(net.layers[first])};
        std::vector<long> next(length), end(length);
#pragma omp for schedule(dynamic)
        for (long b = 0; b < blocks; ++b) {
            const std::vector<row_range> need =
                chain_rows(net, first, length, {b * block, std::min(out_rows, (b + 1) * block)}, map_rows);
            for (std::size_t k = 0; k < length; ++k) {
                next[k] = need[k].begin;
                end[k] = need[k].end;
            }
            // After layer k - 1's output (or the input, k = 0) holds its rows
            // up to `available`, each row of layer k that can be made is, and
            // after each, those of the layers after it.
            const auto made_upto = [&](auto& self, std::size_t k, long available) -> void {
                const yunet_layer& l = net.layers[first + k];
                const yunet_map_view& from = k == 0 ? in : made[k - 1];
                const long from_rows = map_rows[static_cast<std::size_t>(l.input)];
                while (next[k] < end[k] && input_rows(l, {next[k], next[k] + 1}, from_rows).end <= available) {
                    if (k == 0 && stopped())
                        return;
                    layer_row(l, kernels, from, nullptr, next[k], const_cast<float*>(made[k].row(next[k])),
                              made[k].cols);
                    ++next[k];
                    if (k + 1 < length)
                        self(self, k + 1, next[k]);
                }
            };
            if (input_ring) {
                const row_range needed = input_rows(net.layers[first], need[0], rows);
                for (long y = needed.begin; y < needed.end && !stopped(); ++y) {
                    input_row(y, const_cast<float*>(in.row(y)));
                    made_upto(made_upto, 0, y + 1);
                }
            } else {
                made_upto(made_upto, 0, map_rows[static_cast<std::size_t>(net.layers[first].input)]);
            }
        }
    }
}
}  // namespace

bool run_yunet(const yunet_net& net, const float* bgr, long rows, long cols, const yunet_kernels& kernels,
               yunet_raw& out, yunet_buffers& buffers, std::vector<double>* layer_seconds,
               const std::atomic<bool>* cancelled, const yunet_input_row& input_row)
{
    if (layer_seconds)
        layer_seconds->resize(net.layers.size(), 0.0);
    if (rows <= 0 || cols <= 0 || rows % 32 != 0 || cols % 32 != 0 || rows > yunet_max_side || cols > yunet_max_side)
        throw std::invalid_argument("run_yunet: the image's sides must be multiples of 32");
    if (!bgr && !input_row)
        throw std::invalid_argument("run_yunet: no input");
    const std::size_t maps = net.map_channels.size();
    std::vector<yunet_map_view> views(maps);
    // The stores keep their memory from image to image.
    const map_stores plan = plan_stores(net, rows, cols);
    if (buffers.maps.size() < plan.floats.size())
        buffers.maps.resize(plan.floats.size());
    for (std::size_t k = 0; k < plan.floats.size(); ++k)
        fit(buffers.maps[k], plan.floats[k]);
    views[0] = {bgr, rows, cols, net.map_channels[0]};
    const auto size_of = [&](std::size_t m) {
        const long s = net.map_stride[m];
        return yunet_map_view{nullptr, rows / s, cols / s, net.map_channels[m]};
    };

    const int team = std::max(1, omp_get_max_threads());
    for (std::size_t i = 0; i < net.layers.size();) {
        if (cancelled && cancelled->load())
            return false;
        const std::size_t last = chain_end(net, i);
        const yunet_layer& final_layer = net.layers[last];
        const auto o = static_cast<std::size_t>(final_layer.output);
        yunet_map_view target = size_of(o);
        std::vector<float>& store = buffers.maps[static_cast<std::size_t>(plan.store_of[o])];
        target.data = store.data();
        views[o] = target;
        const auto started = std::chrono::steady_clock::now();

        // The input made whole, for a layer that reads it alone.
        if (!views[0].data && last == i && (final_layer.input == 0 || final_layer.finer == 0)) {
            fit(buffers.input, static_cast<std::size_t>(rows * cols * 3));
            float* const data = buffers.input.data();
#pragma omp parallel for schedule(static)
            for (long y = 0; y < rows; ++y)
                input_row(y, data + y * cols * 3);
            views[0].data = data;
        }
        if (last == i) {
            // One layer: its rows shared out to the team.
            const yunet_layer& layer = final_layer;
            float* const data = store.data();
            const long row_floats = target.cols * target.channels;
            const yunet_map_view& in = views[static_cast<std::size_t>(layer.input)];
            const yunet_map_view* finer = layer.finer >= 0 ? &views[static_cast<std::size_t>(layer.finer)] : nullptr;
            const long out_rows = target.rows, out_cols = target.cols;
#pragma omp parallel for schedule(static) if (out_rows * row_floats > 16384)
            for (long y = 0; y < out_rows; ++y)
                layer_row(layer, kernels, in, finer, y, data + y * row_floats, out_cols);
        } else {
            run_chain(net, i, last, kernels, views, size_of, rows, cols, input_row, store.data(), team, buffers,
                      cancelled);
        }
        if (layer_seconds)
            (*layer_seconds)[last] += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        i = last + 1;
    }
    // A chain stopped half-way has left its map unfinished.
    if (cancelled && cancelled->load())
        return false;

    for (int s = 0; s < yunet_strides; ++s)
        for (int k = 0; k < yunet_outputs; ++k) {
            const auto si = static_cast<std::size_t>(s), ki = static_cast<std::size_t>(k);
            const yunet_map_view& v = views[static_cast<std::size_t>(net.heads[si][ki])];
            const int first = net.head_channel[si][ki];
            const int channels = yunet_output_channels[ki];
            out.rows[si] = v.rows;
            out.cols[si] = v.cols;
            auto& values = out.values[si][ki];
            fit(values, static_cast<std::size_t>(v.rows * v.cols * channels));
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
