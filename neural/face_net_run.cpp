#include "face_net_run.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>

#include <omp.h>
#include <sys/mman.h>

#include <dlib/dnn.h>

namespace velmar {

namespace {

// Asks the kernel to back the whole 2 MiB pages inside [data, data + count)
// with huge pages when they are first touched: a map or the input tensor of
// a photo is hundreds of thousands of small pages, each a fault, and the
// passes over several rows at a time miss the translation cache. Only
// advice; nothing changes where the kernel does not take it.
void advise_huge_pages(const float* data, std::size_t count)
{
    constexpr std::uintptr_t huge = std::uintptr_t{1} << 21;
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + huge - 1) & ~(huge - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data + count)) & ~(huge - 1);
    if (end > begin)
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// Whether memory of `capacity` values is too large to keep for `size`: a
// large photo's buffers are not kept through a run of small ones.
bool oversized(std::size_t capacity, std::size_t size)
{
    return capacity > 2 * size + (1u << 20);
}

// Makes `buffer` hold `size` values, keeping its pages when it already
// has room and is not oversized. New values are not cleared.
float* reuse(map_buffer& buffer, std::size_t size)
{
    if (oversized(buffer.size, size))
        buffer = map_buffer{};
    if (buffer.size < size) {
        buffer.values.reset(static_cast<float*>(::operator new[](size * sizeof(float), std::align_val_t{64})));
        buffer.size = size;
        advise_huge_pages(buffer.values.get(), size);
    }
    return buffer.values.get();
}

// A channels-last feature map surrounded by `pad` rows and columns of zeros,
// in memory that may hold anything before: only the border is cleared, as
// every interior value is written by the layer that makes the map.
struct feature_map {
    long rows = 0, cols = 0, channels = 0, pad = 0;
    float* data = nullptr;

    // The values a map of this shape takes.
    static std::size_t size_of(long rows, long cols, long channels, long pad)
    {
        return static_cast<std::size_t>((rows + 2 * pad) * (cols + 2 * pad) * channels);
    }

    // requires: `memory` holds size_of(rows_, cols_, channels_, pad_) values.
    feature_map(long rows_, long cols_, long channels_, long pad_, float* memory)
        : rows(rows_), cols(cols_), channels(channels_), pad(pad_), data(memory)
    {
        const long step = row_step();
        for (long y = 0; y < rows + 2 * pad; ++y) {
            float* line = data + y * step;
            if (y < pad || y >= rows + pad) {
                std::fill(line, line + step, 0.0f);
            } else {
                std::fill(line, line + pad * channels, 0.0f);
                std::fill(line + (cols + pad) * channels, line + step, 0.0f);
            }
        }
    }
    long row_step() const { return (cols + 2 * pad) * channels; }
    float* at(long y, long x) { return data + (y + pad) * row_step() + (x + pad) * channels; }
    const float* at(long y, long x) const { return data + (y + pad) * row_step() + (x + pad) * channels; }
};

// The rows of layer's input needed for its output rows [first, last).
long first_input_row(const conv_layer& layer, long first) { return first * layer.stride; }
long input_rows(const conv_layer& layer, long count)
{
    return (count - 1) * layer.stride + layer.size;
}

// Output rows of the downsampler (the three stride-2 layers) computed together.
constexpr long band_rows = 16;

// The multiply-adds of `count` output positions of `layer`.
std::uint64_t layer_work(const conv_layer& layer, long count)
{
    return static_cast<std::uint64_t>(count) * static_cast<std::uint64_t>(layer.size * layer.size) *
           static_cast<std::uint64_t>(layer.in_channels) * static_cast<std::uint64_t>(layer.out_channels);
}

// A run's progress and cancellation as the bands and rows see them; does
// nothing without a control.
class run_meter {
public:
    run_meter(run_control* control, std::uint64_t total) : control_(control), total_(std::max<std::uint64_t>(total, 1)) {}

    bool stopped() const { return control_ && control_->cancelled.load(std::memory_order_relaxed); }

    void done(std::uint64_t work)
    {
        if (!control_)
            return;
        const std::uint64_t sum = done_.fetch_add(work, std::memory_order_relaxed) + work;
        const int permille = static_cast<int>(std::min<std::uint64_t>(sum * 1000 / total_, 1000));
        control_->permille.store(permille, std::memory_order_relaxed);
        if (control_->on_progress)
            control_->on_progress(permille);
    }

    // throws: run_cancelled when the run was stopped.
    void check() const
    {
        if (stopped())
            throw run_cancelled();
    }

private:
    run_control* control_;
    std::uint64_t total_;
    std::atomic<std::uint64_t> done_{0};
};

// The rows of each of the downsampler's layers that one band computes.
struct band_rows_of {
    long n1, n2, n3;
};

// Runs the three unpadded stride-2 layers over the input tensor in bands of
// `band_rows` output rows, each band from its own rows of the input, into
// `out` (its interior).
band_rows_of downsampler_band(const face_net& net, long out_rows, long band)
{
    const long r3 = band * band_rows;
    const long n3 = std::min(band_rows, out_rows - r3);
    const long n2 = input_rows(net.layers[2], n3);
    return {input_rows(net.layers[1], n2), n2, n3};
}

// The multiply-adds of the downsampler's bands, with output `cols` wide.
std::uint64_t downsampler_work(const face_net& net, long in_cols, long out_rows)
{
    const long w1 = conv_output_size(net.layers[0], in_cols), w2 = conv_output_size(net.layers[1], w1);
    const long w3 = conv_output_size(net.layers[2], w2);
    std::uint64_t work = 0;
    for (long band = 0; band * band_rows < out_rows; ++band) {
        const band_rows_of n = downsampler_band(net, out_rows, band);
        work += layer_work(net.layers[0], n.n1 * w1) + layer_work(net.layers[1], n.n2 * w2) +
                layer_work(net.layers[2], n.n3 * w3);
    }
    return work;
}

void run_downsampler(const face_net& net, const dlib::tensor& input, const conv_kernels& kernels,
                     int threads, feature_map& out, run_meter& meter, net_buffers& buffers)
{
    const conv_layer& l1 = net.layers[0];
    const conv_layer& l2 = net.layers[1];
    const conv_layer& l3 = net.layers[2];
    const long w0 = input.nc();
    const long w1 = conv_output_size(l1, w0), w2 = conv_output_size(l2, w1);
    const long bands = (out.rows + band_rows - 1) / band_rows;
    const conv_input whole{input.host(), input.nr() * input.nc(), input.nc(), 1};

    if (buffers.bands.size() < static_cast<std::size_t>(2 * threads))
        buffers.bands.resize(static_cast<std::size_t>(2 * threads));
#pragma omp parallel num_threads(threads) if (threads > 1)
    {
        // Each thread's own pair of band buffers.
        const std::size_t own = threads > 1 ? static_cast<std::size_t>(2 * omp_get_thread_num()) : 0;
        std::vector<float>& b1 = buffers.bands[own];
        std::vector<float>& b2 = buffers.bands[own + 1];
#pragma omp for schedule(dynamic)
        for (long band = 0; band < bands; ++band) {
            if (meter.stopped())
                continue;
            const long r3 = band * band_rows;
            const band_rows_of n = downsampler_band(net, out.rows, band);
            const long n1 = n.n1, n2 = n.n2, n3 = n.n3;
            const long r2 = first_input_row(l3, r3);
            const long r1 = first_input_row(l2, r2);
            const long r0 = first_input_row(l1, r1);
            // Every band but the last has the same rows: these only grow.
            if (b1.size() < static_cast<std::size_t>(n1 * w1 * l1.out_stride))
                b1.resize(static_cast<std::size_t>(n1 * w1 * l1.out_stride));
            if (b2.size() < static_cast<std::size_t>(n2 * w2 * l2.out_stride))
                b2.resize(static_cast<std::size_t>(n2 * w2 * l2.out_stride));
            for (long y = 0; y < n1; ++y) {
                conv_input in = whole;
                in.data += (r0 + y * l1.stride) * whole.row_step;
                kernels.row(l1, in, b1.data() + y * w1 * l1.out_stride, l1.out_stride, w1);
            }
            for (long y = 0; y < n2; ++y) {
                const conv_input in{b1.data() + y * l2.stride * w1 * l1.out_stride, 1,
                                    w1 * l1.out_stride, l1.out_stride};
                kernels.row(l2, in, b2.data() + y * w2 * l2.out_stride, l2.out_stride, w2);
            }
            for (long y = 0; y < n3; ++y) {
                const conv_input in{b2.data() + y * l3.stride * w2 * l2.out_stride, 1,
                                    w2 * l2.out_stride, l2.out_stride};
                kernels.row(l3, in, out.at(r3 + y, 0), out.channels, out.cols);
            }
            meter.done(layer_work(l1, n1 * w1) + layer_work(l2, n2 * w2) + layer_work(l3, n3 * out.cols));
        }
    }
}

// One stride-1 layer over the padded map `in`, row by row, into `out`'s
// interior (out.channels apart) or, when out_scores is set, into a plain
// row-major array.
void run_padded(const conv_layer& layer, const feature_map& in, const conv_kernels& kernels,
                int threads, feature_map* out, float* out_scores, run_meter& meter)
{
#pragma omp parallel for schedule(dynamic, 4) num_threads(threads) if (threads > 1)
    for (long y = 0; y < in.rows; ++y) {
        if (meter.stopped())
            continue;
        const conv_input src{in.at(y - layer.padding, -layer.padding), 1, in.row_step(), in.channels};
        if (out)
            kernels.row(layer, src, out->at(y, 0), out->channels, in.cols);
        else
            kernels.row(layer, src, out_scores + y * in.cols, 1, in.cols);
        meter.done(layer_work(layer, in.cols));
    }
}

}  // namespace

net_buffers::net_buffers() = default;
net_buffers::~net_buffers() = default;

std::uint64_t net_buffers::bytes() const
{
    std::uint64_t values = input_capacity + map.size;
    for (const auto& band : bands)
        values += band.capacity();
    return values * sizeof(float);
}

void net_buffers::release()
{
    input.reset();
    input_capacity = 0;
    map = map_buffer{};
    bands.clear();
    bands.shrink_to_fit();
}

dlib::dpoint output_to_input(const face_net& net, dlib::dpoint p)
{
    for (int i = face_net_layers - 1; i >= 0; --i) {
        const conv_layer& layer = net.layers[static_cast<std::size_t>(i)];
        p.x() = p.x() * layer.stride - layer.padding + layer.size / 2;
        p.y() = p.y() * layer.stride - layer.padding + layer.size / 2;
    }
    return p;
}

net_scores run_face_net(const face_net& net, const dlib::matrix<dlib::rgb_pixel>& image,
                        const conv_kernels& kernels, int threads, run_control* control,
                        net_buffers* reused)
{
    net_buffers own;
    net_buffers& buffers = reused ? *reused : own;
    net_scores result;
    {
        dlib::input_rgb_image_pyramid<dlib::pyramid_down<6>> layer(net.avg_red, net.avg_green,
                                                                   net.avg_blue);
        layer.set_pyramid_padding(net.pyramid_padding);
        layer.set_pyramid_outer_padding(net.pyramid_outer_padding);
        // Sized here as to_tensor sizes it (a tensor only grows; to_tensor
        // clears what it uses), so that new pages can be advised before
        // dlib clears them.
        std::vector<dlib::rectangle> rects;
        long rows = 0, cols = 0;
        dlib::impl::compute_tiled_image_pyramid_details(dlib::pyramid_down<6>(), image.nr(), image.nc(),
                                                         net.pyramid_padding, net.pyramid_outer_padding,
                                                         rects, rows, cols);
        const auto size = static_cast<std::size_t>(3 * rows * cols);
        if (!buffers.input || size > buffers.input_capacity || oversized(buffers.input_capacity, size)) {
            // A new tensor, the old one given back first: dlib's set_size
            // would hold both at once while it grows, and keep the size it
            // failed to allocate. After a failure the buffers hold none.
            buffers.input.reset();
            buffers.input_capacity = 0;
            auto fresh = std::make_unique<dlib::resizable_tensor>();
            fresh->set_size(1, 3, rows, cols);
            advise_huge_pages(fresh->host_write_only(), size);
            buffers.input = std::move(fresh);
            buffers.input_capacity = size;
        }
        layer.to_tensor(&image, &image + 1, *buffers.input);
    }
    dlib::resizable_tensor* input = buffers.input.get();
    result.tiles = input->annotation().get<std::vector<dlib::rectangle>>();
    long rows = input->nr(), cols = input->nc();
    for (int i = 0; i < 3; ++i) {
        rows = conv_output_size(net.layers[static_cast<std::size_t>(i)], rows);
        cols = conv_output_size(net.layers[static_cast<std::size_t>(i)], cols);
    }
    if (result.tiles.empty() || rows < 1 || cols < 1)
        return result;
    std::uint64_t total = downsampler_work(net, input->nc(), rows);
    for (int i = 3; i < face_net_layers; ++i)
        total += layer_work(net.layers[static_cast<std::size_t>(i)], rows * cols);
    run_meter meter(control, total);
    meter.check();

    // Padded for the next layer; every later layer keeps the size.
    auto pad_for = [&](int layer) { return static_cast<long>(net.layers[static_cast<std::size_t>(layer)].padding); };
    run_profile* profile = control ? control->profile : nullptr;
    auto started = std::chrono::steady_clock::now();
    // Adds the time since `started` and `work` to layer i of the profile.
    const auto count = [&](int i, std::uint64_t work) {
        const auto now = std::chrono::steady_clock::now();
        if (profile) {
            profile->seconds[i] += std::chrono::duration<double>(now - started).count();
            profile->multiply_adds[i] += work;
        }
        started = now;
    };
    // The maps of layers 2, 4, ... are in buffers.map; once the downsampler
    // has read the input, those of layers 3, 5, ... are in the input's memory
    // (a quarter of it or less: 48 channels at an eighth of its rows and
    // columns), or in their own when a shape leaves less room.
    std::size_t needed[2] = {0, 0};
    for (int i = 2; i < face_net_layers - 1; ++i) {
        const std::size_t size = feature_map::size_of(
            rows, cols, net.layers[static_cast<std::size_t>(i)].out_stride, pad_for(i + 1));
        needed[i % 2] = std::max(needed[i % 2], size);
    }
    // The input's memory from its first 64-byte boundary on.
    float* const input_memory = buffers.input->host_write_only();
    const std::size_t skipped = (64 - reinterpret_cast<std::uintptr_t>(input_memory) % 64) % 64 / sizeof(float);
    map_buffer own_second;
    float* const memory[2] = {reuse(buffers.map, needed[0]), needed[1] + skipped <= buffers.input_capacity
                                                                 ? input_memory + skipped
                                                                 : reuse(own_second, needed[1])};
    feature_map map(rows, cols, net.layers[2].out_stride, pad_for(3), memory[0]);
    run_downsampler(net, *input, kernels, threads, map, meter, buffers);
    count(0, downsampler_work(net, input->nc(), rows));
    meter.check();
    for (int i = 3; i < face_net_layers - 1; ++i) {
        const conv_layer& layer = net.layers[static_cast<std::size_t>(i)];
        feature_map next(rows, cols, layer.out_stride, pad_for(i + 1), memory[i % 2]);
        run_padded(layer, map, kernels, threads, &next, nullptr, meter);
        count(i, layer_work(layer, rows * cols));
        map = next;
        meter.check();
    }
    result.rows = rows;
    result.cols = cols;
    result.scores.assign(static_cast<std::size_t>(rows * cols), 0.0f);
    started = std::chrono::steady_clock::now();
    run_padded(net.layers[face_net_layers - 1], map, kernels, threads, nullptr, result.scores.data(), meter);
    count(face_net_layers - 1, layer_work(net.layers[face_net_layers - 1], rows * cols));
    meter.check();
    return result;
}

}  // namespace velmar
