#include "face_net_run.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <stdexcept>

#include <omp.h>

#include "input_pyramid.h"
#include "winograd.h"

namespace velmar {

namespace {

// Whether memory of `capacity` values is too large to keep for `size`: a
// large photo's buffers are not kept through a run of small ones.
bool oversized(std::size_t capacity, std::size_t size)
{
    return capacity > 2 * size + (1u << 20);
}

// Makes `buffer` hold `size` values, keeping its memory when it already has
// room and is not oversized. What it held before is not cleared.
template <typename Vector>
float* reuse(Vector& buffer, std::size_t size)
{
    if (oversized(buffer.capacity(), size))
        Vector().swap(buffer);
    if (buffer.capacity() < size) {
        Vector().swap(buffer);
        buffer.reserve(size);
    }
    buffer.resize(size);
    return buffer.data();
}

// Rows [first, first + count) of a channels-last feature map `cols` wide,
// with `pad` columns of zeros each side, held one after the other: what a
// row kernel reads a window of. The net's input is three such windows, one
// per colour plane, a plane_step() apart, with one channel and no padding.
// Rows are added at the end; those no longer read are dropped from the
// front when room is needed.
class row_window {
public:
    // requires: capacity >= the rows a reader's window spans plus the rows
    //           added at once.
    void shape(long cols, long channels, long pad, long capacity, long planes = 1)
    {
        cols_ = cols;
        channels_ = channels;
        pad_ = pad;
        capacity_ = capacity;
        planes_ = planes;
        reuse(values_, static_cast<std::size_t>(planes * plane_step()));
    }
    // Empties the window; the next row added is `first`.
    void start(long first)
    {
        first_ = first;
        count_ = 0;
    }
    long next() const { return first_ + count_; }
    long row_step() const { return (cols_ + 2 * pad_) * channels_; }
    long plane_step() const { return capacity_ * row_step(); }
    long cols() const { return cols_; }
    long channels() const { return channels_; }
    // Column 0 of row y (its left padding lies before it).
    float* at(long y) { return values_.data() + (y - first_) * row_step() + pad_ * channels_; }
    // The start of row y, its padding included: a window's top-left corner.
    const float* corner(long y) const { return values_.data() + (y - first_) * row_step(); }

    // Adds `n` rows, their padding cleared, dropping rows before `keep_from`
    // if room is needed; returns column 0 of the first (in the first
    // plane). With `zero`, the rows are all zeros (rows outside the map).
    float* add(long n, long keep_from, bool zero)
    {
        if (count_ + n > capacity_) {
            const long drop = std::clamp(keep_from - first_, 0L, count_);
            for (long p = 0; p < planes_; ++p) {
                float* plane = values_.data() + p * plane_step();
                std::copy(plane + drop * row_step(), plane + count_ * row_step(), plane);
            }
            first_ += drop;
            count_ -= drop;
            if (count_ + n > capacity_)
                throw std::logic_error("a window of rows is too small for the rows it holds");
        }
        for (long p = 0; p < planes_; ++p) {
            float* line = values_.data() + p * plane_step() + count_ * row_step();
            if (zero) {
                std::fill(line, line + n * row_step(), 0.0f);
            } else if (pad_ > 0) {
                for (long y = 0; y < n; ++y) {
                    float* row = line + y * row_step();
                    std::fill(row, row + pad_ * channels_, 0.0f);
                    std::fill(row + (cols_ + pad_) * channels_, row + row_step(), 0.0f);
                }
            }
        }
        const long y = first_ + count_;
        count_ += n;
        return at(y);
    }

    // Zeros row y (in the first plane), its padding included.
    void clear(long y)
    {
        float* const row = values_.data() + (y - first_) * row_step();
        std::fill(row, row + row_step(), 0.0f);
    }

    std::size_t capacity_floats() const { return values_.capacity(); }

private:
    long cols_ = 0, channels_ = 0, pad_ = 0, capacity_ = 0, planes_ = 1;
    long first_ = 0, count_ = 0;
    aligned_floats values_;
};

// The rows of layer's input needed for `count` output rows.
long input_rows(const conv_layer& layer, long count)
{
    return (count - 1) * layer.stride + layer.size;
}

// Whether the maps are made two rows at a time: with kernels that have
// Winograd's pairs of rows. The rows each strip makes, their work and the
// windows' room all follow from it.
bool rows_in_pairs(const conv_kernels& kernels) { return kernels.winograd_rows != nullptr; }

// The multiply-adds of `count` output positions of `layer`.
std::uint64_t layer_work(const conv_layer& layer, long count)
{
    return static_cast<std::uint64_t>(count) * static_cast<std::uint64_t>(layer.size * layer.size) *
           static_cast<std::uint64_t>(layer.in_channels) * static_cast<std::uint64_t>(layer.out_channels);
}

// A run's progress and cancellation as the rows see them; does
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

// Rows [first, end) of a map, clipped to its rows.
struct row_range {
    long first = 0, end = 0;
};

// The maps a strip holds rows of: after the downsampler (0) and after each
// of the three 45-channel layers (1 to 3). Map s is made by layer 2 + s and
// read by layer 3 + s.
constexpr int strip_maps = 4;

// A map's rows in a strip: its window starts at `start` (rows before the
// map's first are zeros) and the rows in `made` are computed.
struct map_rows {
    long start = 0;
    row_range made;
};

// The rows of each map for the strip of output rows [a, b): each layer's
// window reaches `padding` rows beyond the rows below it. With `pairs`,
// the maps are made two rows at a time from an even row, so that a row is
// computed the same way in every strip: their rows are rounded out to
// whole pairs.
std::array<map_rows, strip_maps> strip_rows(const face_net& net, long rows, long a, long b, bool pairs)
{
    std::array<map_rows, strip_maps> maps;
    long first = a, end = b;  // the rows the reader of map s makes
    for (int s = strip_maps - 1; s >= 0; --s) {
        const long pad = net.layers[static_cast<std::size_t>(3 + s)].padding;
        long start = first - pad, stop = end + pad;
        if (pairs) {
            start -= start & 1;
            stop += stop & 1;
        }
        maps[static_cast<std::size_t>(s)] = {start, {std::max<long>(start, 0), std::min(stop, rows)}};
        first = maps[static_cast<std::size_t>(s)].made.first;
        end = maps[static_cast<std::size_t>(s)].made.end;
    }
    return maps;
}

// The multiply-adds of a strip of output rows [a, b), maps `cols` wide
// over an input `in_cols` wide, the second layer's output `rows2` high.
std::uint64_t strip_work(const face_net& net, long rows, long rows2, long cols, long in_cols, long a, long b,
                         bool pairs)
{
    const auto maps = strip_rows(net, rows, a, b, pairs);
    const long w1 = conv_output_size(net.layers[0], in_cols), w2 = conv_output_size(net.layers[1], w1);
    std::uint64_t work = 0;
    const long n3 = maps[0].made.end - maps[0].made.first;
    if (n3 > 0) {
        const long first2 = maps[0].made.first * net.layers[2].stride;
        long n2 = input_rows(net.layers[2], n3);
        if (pairs)  // whole pairs of rows, but for the layer's last row
            n2 = std::min(n2 + (n2 & 1), rows2 - first2);
        const long n1 = input_rows(net.layers[1], n2);
        work += layer_work(net.layers[0], n1 * w1) + layer_work(net.layers[1], n2 * w2) +
                layer_work(net.layers[2], n3 * cols);
    }
    for (int s = 1; s < strip_maps; ++s) {
        const row_range& made = maps[static_cast<std::size_t>(s)].made;
        work += layer_work(net.layers[static_cast<std::size_t>(2 + s)], (made.end - made.first) * cols);
    }
    return work + layer_work(net.layers[face_net_layers - 1], (b - a) * cols);
}

// Time since the last call, for a profile.
class lap_clock {
public:
    explicit lap_clock(bool on) : on_(on)
    {
        if (on)
            last_ = std::chrono::steady_clock::now();
    }
    double lap()
    {
        if (!on_)
            return 0;
        const auto now = std::chrono::steady_clock::now();
        const double seconds = std::chrono::duration<double>(now - last_).count();
        last_ = now;
        return seconds;
    }

private:
    bool on_;
    std::chrono::steady_clock::time_point last_{};
};

}  // namespace

// One thread's rows: a window of the input, of the first two layers'
// outputs and of each map.
struct net_buffers::strip {
    row_window input;  // three planes
    row_window b1, b2;
    std::array<row_window, strip_maps> maps;
    pyramid_rows pyramid;
    aligned_floats winograd;  // the pair kernels' scratch

    std::size_t floats() const
    {
        std::size_t n = input.capacity_floats() + b1.capacity_floats() + b2.capacity_floats() +
                        pyramid.capacity() + winograd.capacity();
        for (const row_window& map : maps)
            n += map.capacity_floats();
        return n;
    }
};

namespace {

// Runs the net down the strip of output rows [a, b) into `scores`.
class strip_run {
public:
    strip_run(const face_net& net, const input_pyramid& pyramid, const conv_kernels& kernels, long rows, long rows2,
              long cols, net_buffers::strip& memory, run_meter& meter, run_profile* profile)
        : net_(net), pyramid_(pyramid), kernels_(kernels), pairs_(rows_in_pairs(kernels)), rows_(rows),
          rows2_(rows2), cols_(cols), m_(memory), meter_(meter), profile_(profile), clock_(profile != nullptr)
    {
    }

    // requires: the strip's memory is shaped (shape()).
    void run(long a, long b, float* scores)
    {
        maps_ = strip_rows(net_, rows_, a, b, pairs_);
        for (int s = 0; s < strip_maps; ++s)
            m_.maps[static_cast<std::size_t>(s)].start(maps_[static_cast<std::size_t>(s)].start);
        // The downsampler's rows from those its first output row needs.
        const long first3 = maps_[0].made.first;
        const long first2 = first3 * net_.layers[2].stride, first1 = first2 * net_.layers[1].stride;
        m_.b2.start(first2);
        m_.b1.start(first1);
        m_.input.start(first1 * net_.layers[0].stride);
        pyramid_.begin(m_.pyramid);
        const conv_layer& last = net_.layers[face_net_layers - 1];
        const row_window& map = m_.maps[strip_maps - 1];
        clock_.lap();
        for (long y = a; y < b && !meter_.stopped();) {
            // Two rows at once where the kernels have it: each row of the
            // map is read once for both. Either way a row gets the same bits.
            const long n = kernels_.single_channel_rows && y + 1 < b ? 2 : 1;
            make(strip_maps - 1, y + n - 1 + last.padding);
            const conv_input in{map.corner(y - last.padding), 1, map.row_step(), map.channels()};
            if (n == 2)
                kernels_.single_channel_rows(last, in, scores + y * cols_, scores + (y + 1) * cols_, 1, cols_);
            else
                kernels_.row(last, in, scores + y * cols_, 1, cols_);
            account(face_net_layers - 1, layer_work(last, n * cols_));
            y += n;
        }
    }

    // Sizes `memory` for maps `cols` wide over an input `in_cols` wide,
    // made two rows at a time with `pairs`.
    static void shape(const face_net& net, long cols, long in_cols, bool pairs, net_buffers::strip& memory)
    {
        // Each window: its reader's rows, the rows added at once (the
        // stride), and as many again.
        const conv_layer &l1 = net.layers[0], &l2 = net.layers[1], &l3 = net.layers[2];
        memory.input.shape(in_cols, 1, 0, 2 * (l1.size + l1.stride), 3);
        const long w1 = conv_output_size(l1, in_cols), w2 = conv_output_size(l2, w1);
        // (A pair's window is a stride more.)
        memory.b1.shape(w1, l1.out_stride, 0, 2 * (l2.size + l2.stride + 1));
        memory.b2.shape(w2, l2.out_stride, 0, 2 * (l3.size + l3.stride + 2));
        for (int s = 0; s < strip_maps; ++s) {
            const conv_layer& reader = net.layers[static_cast<std::size_t>(3 + s)];
            // The reader's window (a row more for a pair), the rows added at
            // once, and as many again so that rows are dropped only now and then.
            const long added = pairs ? 2 : 1;
            memory.maps[static_cast<std::size_t>(s)].shape(cols, net.layers[static_cast<std::size_t>(2 + s)].out_stride,
                                                           reader.padding, 2 * (reader.size + 1 + added));
        }
        long scratch = 0;
        if (pairs)
            for (std::size_t i = 1; i + 1 < net.layers.size(); ++i)
                scratch = std::max(scratch, winograd_scratch_floats(net.layers[i], net.layers[i - 1].out_stride));
        reuse(memory.winograd, static_cast<std::size_t>(scratch));
    }

private:
    long padding_of(int s) const { return net_.layers[static_cast<std::size_t>(3 + s)].padding; }

    void account(int layer, std::uint64_t work)
    {
        meter_.done(work);
        if (profile_) {
            profile_->seconds[layer] += clock_.lap();
            profile_->multiply_adds[layer] += work;
        }
    }

    // Row y of `layer` into `out`, and with `pair` row y + 1 too (by
    // Winograd's transforms), from `in`, the window of row y's output.
    void layer_rows(const conv_layer& layer, const conv_input& in, row_window& out, long y, bool pair)
    {
        if (pair)
            kernels_.winograd_rows(layer, in, out.at(y), out.at(y + 1), out.channels(), out.cols(),
                                   m_.winograd.data());
        else
            kernels_.row(layer, in, out.at(y), out.channels(), out.cols());
    }

    // Makes map s's rows up to `last` (rows outside the map are zeros).
    void make(int s, long last)
    {
        row_window& map = m_.maps[static_cast<std::size_t>(s)];
        const row_range range = maps_[static_cast<std::size_t>(s)].made;
        // The rows the reader of map s still needs start here (the scores
        // may be made two rows at a time).
        const long keep_from = (s + 1 < strip_maps ? m_.maps[static_cast<std::size_t>(s + 1)].next()
                                                   : last - padding_of(s) - 1) -
                               padding_of(s);
        while (map.next() <= last) {
            const long y = map.next();
            if (y < range.first || y >= range.end) {
                map.add(1, keep_from, true);
            } else if (s == 0) {
                // With pairs, rows y and y + 1 (y is even), but for the map's
                // last row when its rows are odd: y + 1 is then outside the
                // map (zeros), and y is made alone.
                const conv_layer& l3 = net_.layers[2];
                const bool both = pairs_ && y + 1 < range.end;
                make_b2((both ? y + 1 : y) * l3.stride + l3.size - 1);
                map.add(pairs_ ? 2 : 1, keep_from, false);
                layer_rows(l3, {m_.b2.corner(y * l3.stride), 1, m_.b2.row_step(), m_.b2.channels()}, map, y, both);
                if (pairs_ && !both)
                    map.clear(y + 1);
                account(2, layer_work(l3, (both ? 2 : 1) * cols_));
            } else {
                // With pairs, rows y and y + 1 (y is even), both by the
                // transforms (y + 1 reads zeros beyond the map); y + 1 is
                // zeros when it lies beyond the rows made.
                const conv_layer& layer = net_.layers[static_cast<std::size_t>(2 + s)];
                row_window& in = m_.maps[static_cast<std::size_t>(s - 1)];
                const long n = pairs_ ? 2 : 1;
                make(s - 1, y + n - 1 + layer.padding);
                map.add(n, keep_from, false);
                layer_rows(layer, {in.corner(y - layer.padding), 1, in.row_step(), in.channels()}, map, y, pairs_);
                const bool both = pairs_ && y + 1 < range.end;
                if (pairs_ && !both)
                    map.clear(y + 1);
                account(2 + s, layer_work(layer, (both ? 2 : 1) * cols_));
            }
        }
    }

    // The downsampler, row by row: layer 2's rows up to `last` (read by
    // the third layer's row map 0 makes next), ...
    void make_b2(long last)
    {
        const conv_layer& l2 = net_.layers[1];
        const long keep_from = m_.maps[0].next() * net_.layers[2].stride;
        while (m_.b2.next() <= last) {
            // With pairs, rows y and y + 1 (y is even), but for the layer's
            // last row when its rows are odd.
            const long y = m_.b2.next();
            const bool both = pairs_ && y + 1 < rows2_;
            make_b1((both ? y + 1 : y) * l2.stride + l2.size - 1);
            m_.b2.add(both ? 2 : 1, keep_from, false);
            layer_rows(l2, {m_.b1.corner(y * l2.stride), 1, m_.b1.row_step(), m_.b1.channels()}, m_.b2, y, both);
            account(1, layer_work(l2, (both ? 2 : 1) * m_.b2.cols()));
        }
    }

    // ... layer 1's rows up to `last`, ...
    void make_b1(long last)
    {
        const conv_layer& l1 = net_.layers[0];
        const long keep_from = m_.b2.next() * net_.layers[1].stride;
        while (m_.b1.next() <= last) {
            const long y = m_.b1.next();
            make_input(y * l1.stride + l1.size - 1);
            m_.b1.add(1, keep_from, false);
            layer_rows(l1, {m_.input.corner(y * l1.stride), m_.input.plane_step(), m_.input.row_step(), 1}, m_.b1, y,
                       false);
            account(0, layer_work(l1, m_.b1.cols()));
        }
    }

    // ... and the input's rows up to `last`, a stride at a time.
    void make_input(long last)
    {
        const long keep_from = m_.b1.next() * net_.layers[0].stride;
        while (m_.input.next() <= last) {
            const long y = m_.input.next();
            const long n = std::min<long>(last + 1 - y, net_.layers[0].stride);
            float* rows = m_.input.add(n, keep_from, false);
            clock_.lap();
            pyramid_.rows(y, n, rows, m_.input.plane_step(), m_.pyramid);
            if (profile_)
                profile_->input_seconds += clock_.lap();
        }
    }

    const face_net& net_;
    const input_pyramid& pyramid_;
    const conv_kernels& kernels_;
    const bool pairs_;
    const long rows_, rows2_, cols_;  // the maps' rows, the second layer's rows, the maps' columns
    net_buffers::strip& m_;
    run_meter& meter_;
    run_profile* profile_;
    lap_clock clock_;
    std::array<map_rows, strip_maps> maps_;
};

}  // namespace

net_buffers::net_buffers() = default;
net_buffers::~net_buffers() = default;

std::uint64_t net_buffers::bytes() const
{
    std::uint64_t floats = kept_levels.capacity();
    // A strip's memory is made when a run first needs it: after a run that
    // ran out of memory, some may not be.
    for (const auto& s : strips)
        if (s)
            floats += s->floats();
    return floats * sizeof(float) + yunet.bytes();
}

void net_buffers::release()
{
    std::vector<float>().swap(kept_levels);
    strips.clear();
    strips.shrink_to_fit();
    yunet.release();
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

net_scores run_face_net(const face_net& net, const rgb_rows& image,
                        const conv_kernels& kernels, int threads, run_control* control,
                        net_buffers* reused)
{
    net_buffers own;
    net_buffers& buffers = reused ? *reused : own;
    run_profile* profile = control ? control->profile : nullptr;
    net_scores result;

    // The kept levels' memory: given back first when a smaller photo
    // follows a large one, and a fresh vector when it must grow, so that
    // the old and the new are never held at once.
    const std::size_t kept = input_pyramid::kept_size(net, image.rows, image.cols);
    if (oversized(buffers.kept_levels.capacity(), kept) || buffers.kept_levels.capacity() < kept)
        std::vector<float>().swap(buffers.kept_levels);
    lap_clock clock(profile != nullptr);
    const input_pyramid pyramid(net, image, buffers.kept_levels, threads, control ? &control->cancelled : nullptr,
                                kernels.bilinear);
    if (profile)
        profile->input_seconds += clock.lap() * std::min(threads, 3);
    if (control && control->cancelled)
        throw run_cancelled();
    result.tiles = pyramid.tiles();
    long rows = pyramid.rows(), cols = pyramid.cols(), rows2 = 0;
    for (int i = 0; i < 3; ++i) {
        rows = conv_output_size(net.layers[static_cast<std::size_t>(i)], rows);
        cols = conv_output_size(net.layers[static_cast<std::size_t>(i)], cols);
        if (i == 1)
            rows2 = rows;
    }
    if (result.tiles.empty() || rows < 1 || cols < 1)
        return result;

    // Each thread one strip of output rows. A strip makes its maps' rows
    // from a few rows above its first to a few below its last, so strips
    // overlap by a few rows; a value is made the same way in any strip.
    const long strips = std::min<long>(threads, rows);
    const auto bounds = [&](long i) { return rows * i / strips; };
    std::uint64_t total = 0;
    for (long i = 0; i < strips; ++i)
        total += strip_work(net, rows, rows2, cols, pyramid.cols(), bounds(i), bounds(i + 1), rows_in_pairs(kernels));
    run_meter meter(control, total);
    meter.check();

    if (buffers.strips.size() < static_cast<std::size_t>(strips))
        buffers.strips.resize(static_cast<std::size_t>(strips));
    for (long i = 0; i < strips; ++i) {
        auto& memory = buffers.strips[static_cast<std::size_t>(i)];
        if (!memory)
            memory = std::make_unique<net_buffers::strip>();
        strip_run::shape(net, cols, pyramid.cols(), rows_in_pairs(kernels), *memory);
    }
    result.rows = rows;
    result.cols = cols;
    result.scores.assign(static_cast<std::size_t>(rows * cols), 0.0f);

    // Each strip's own profile, added to the run's at the end.
    std::vector<run_profile> profiles(static_cast<std::size_t>(strips));
    std::exception_ptr failure;
    std::atomic<bool> failed{false};
#pragma omp parallel for schedule(static, 1) num_threads(static_cast<int>(strips)) if (strips > 1)
    for (long i = 0; i < strips; ++i) {
        if (failed.load())
            continue;
        try {
            strip_run strip(net, pyramid, kernels, rows, rows2, cols, *buffers.strips[static_cast<std::size_t>(i)], meter,
                            profile ? &profiles[static_cast<std::size_t>(i)] : nullptr);
            strip.run(bounds(i), bounds(i + 1), result.scores.data());
        } catch (...) {
#pragma omp critical(velmar_face_net_failure)
            if (!failure)
                failure = std::current_exception();
            failed = true;
        }
    }
    if (failure)
        std::rethrow_exception(failure);
    if (profile)
        for (const run_profile& p : profiles) {
            for (int i = 0; i < face_net_layers; ++i) {
                profile->seconds[i] += p.seconds[i];
                profile->multiply_adds[i] += p.multiply_adds[i];
            }
            profile->input_seconds += p.input_seconds;
        }
    meter.check();
    return result;
}

}  // namespace velmar
