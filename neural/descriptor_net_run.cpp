#include "descriptor_net_run.h"

#include <algorithm>
#include <stdexcept>

namespace velmar {

namespace {

// A feature map, channels last, inside a border of one zero pixel all round
// (what a 3x3 convolution with padding 1 reads past the edge).
struct feature_map {
    long rows = 0, cols = 0, channels = 0;
    float* data = nullptr;  // the top-left corner of the border
    long span = 0;          // the columns allocated: cols, or more for a corner of a map

    long pixel_step() const { return channels; }
    long row_step() const { return (span + 2) * channels; }
    float* at(long y, long x) const { return data + (y + 1) * row_step() + (x + 1) * channels; }
};

// ensures: returns a map of the given size in `buffer`, its border zero and
//          its inside unset.
feature_map make_map(std::vector<float>& buffer, long rows, long cols, long channels)
{
    feature_map map{rows, cols, channels, nullptr, cols};
    buffer.resize(static_cast<std::size_t>((rows + 2) * map.row_step()));
    map.data = buffer.data();
    std::fill_n(map.data, map.row_step(), 0.0f);
    std::fill_n(map.at(rows, -1), map.row_step(), 0.0f);
    for (long y = 0; y < rows; ++y) {
        std::fill_n(map.at(y, -1), channels, 0.0f);
        std::fill_n(map.at(y, cols), channels, 0.0f);
    }
    return map;
}

// ensures: returns the rows (or columns) of a stride-2 pool of `window`
//          rows (or columns) without padding over `in`.
long pool_output_size(long in, long window)
{
    return (in - window) / 2 + 1;
}

// out = layer(in), over in's border where the layer pads.
void convolve(const conv_layer& layer, const feature_map& in, const feature_map& out,
              const conv_kernels& kernels)
{
    if (layer.stride == 1 && layer.padding == 1 && in.rows == out.rows && in.cols == out.cols &&
        in.span == in.cols && out.span == out.cols) {
        // Both maps have the same grid: its rows, each with its two border
        // columns, as one long row of the kernels (the columns between the
        // rows are computed too, on the borders, and cleared again). Each
        // column is summed as in a row of its own, so the values are the same.
        kernels.row(layer, conv_input{in.at(-1, -1), 1, in.row_step(), in.pixel_step()}, out.at(0, 0),
                    out.pixel_step(), out.rows * (out.span + 2) - 2);
        for (long y = 0; y + 1 < out.rows; ++y)
            std::fill_n(out.at(y, out.cols), 2 * out.channels, 0.0f);
        return;
    }
    const conv_input input{nullptr, 1, in.row_step(), in.pixel_step()};
    for (long y = 0; y < out.rows; ++y) {
        conv_input row = input;
        row.data = in.at(y * layer.stride - layer.padding, -layer.padding);
        kernels.row(layer, row, out.at(y, 0), out.pixel_step(), out.cols);
    }
}

}  // namespace

face_descriptor describe_chip(const descriptor_net& net, const dlib::matrix<dlib::rgb_pixel>& chip,
                              const conv_kernels& kernels, descriptor_buffers* buffers)
{
    if (chip.nr() != descriptor_chip_side || chip.nc() != descriptor_chip_side)
        throw std::invalid_argument("a face chip must be 150 pixels square");
    descriptor_buffers own;
    std::vector<float>* maps = (buffers ? buffers : &own)->maps;

    // The input, channels last, as dlib's input layer scales it.
    const long side = descriptor_chip_side;
    std::vector<float>& input = maps[0];
    input.resize(static_cast<std::size_t>(side * side * 3));
    for (long y = 0; y < side; ++y)
        for (long x = 0; x < side; ++x) {
            const dlib::rgb_pixel p = chip(y, x);
            float* v = &input[static_cast<std::size_t>((y * side + x) * 3)];
            v[0] = (p.red - net.avg_red) / 256.0f;
            v[1] = (p.green - net.avg_green) / 256.0f;
            v[2] = (p.blue - net.avg_blue) / 256.0f;
        }

    // The stem, without border (it has no padding), then its max pool.
    const conv_layer& stem = net.stem;
    const long stem_side = conv_output_size(stem, side);
    std::vector<float>& stem_out = maps[1];
    stem_out.resize(static_cast<std::size_t>(stem_side * stem_side * stem.out_stride));
    for (long y = 0; y < stem_side; ++y)
        kernels.row(stem, conv_input{input.data() + y * stem.stride * side * 3, 1, side * 3, 3},
                    stem_out.data() + y * stem_side * stem.out_stride, stem.out_stride, stem_side);
    const long pooled_side = pool_output_size(stem_side, 3);
    const long channels = stem.out_stride;
    feature_map x = make_map(maps[2], pooled_side, pooled_side, channels);
    for (long y = 0; y < pooled_side; ++y)
        for (long c = 0; c < pooled_side; ++c) {
            float* out = x.at(y, c);
            const float* first = &stem_out[static_cast<std::size_t>(((2 * y) * stem_side + 2 * c) * channels)];
            std::copy_n(first, channels, out);
            for (long ky = 0; ky < 3; ++ky)
                for (long kx = 0; kx < 3; ++kx) {
                    const float* v = first + (ky * stem_side + kx) * channels;
                    for (long k = 0; k < channels; ++k)
                        out[k] = std::max(out[k], v[k]);
                }
        }

    // The blocks: x in maps[a], the first convolution's output in maps[b],
    // the second's in maps[c]; the block's output becomes the next x.
    int a = 2, b = 3, c = 0;
    for (const residual_block& block : net.blocks) {
        const long rows = conv_output_size(block.first, x.rows);
        const long cols = conv_output_size(block.first, x.cols);
        const feature_map t = make_map(maps[b], rows, cols, block.first.out_stride);
        convolve(block.first, x, t, kernels);
        const long shortcut_rows = block.halves ? pool_output_size(x.rows, 2) : x.rows;
        const long shortcut_cols = block.halves ? pool_output_size(x.cols, 2) : x.cols;
        const long out_rows = std::max(rows, shortcut_rows);
        const long out_cols = std::max(cols, shortcut_cols);
        const long out_channels = block.second.out_stride;
        const feature_map u = make_map(maps[c], out_rows, out_cols, out_channels);
        // The second convolution's output lies in u's top-left corner;
        // the rest of u starts at 0.
        if (out_rows != rows || out_cols != cols)
            for (long y = 0; y < out_rows; ++y)
                std::fill_n(u.at(y, 0), out_cols * out_channels, 0.0f);
        feature_map inner = u;
        inner.rows = rows;
        inner.cols = cols;
        convolve(block.second, t, inner, kernels);
        // The shortcut's channels beyond the output's count as 0 in it.
        const long shared = std::min(x.channels, out_channels);
        for (long y = 0; y < shortcut_rows; ++y)
            for (long col = 0; col < shortcut_cols; ++col) {
                float* out = u.at(y, col);
                if (block.halves) {
                    const float* p = x.at(2 * y, 2 * col);
                    const float* q = p + x.pixel_step();
                    const float* r = p + x.row_step();
                    const float* s = r + x.pixel_step();
                    for (long k = 0; k < shared; ++k)
                        out[k] += (p[k] + q[k] + r[k] + s[k]) / 4.0f;
                } else {
                    const float* p = x.at(y, col);
                    for (long k = 0; k < shared; ++k)
                        out[k] += p[k];
                }
            }
        for (long y = 0; y < out_rows; ++y) {
            float* out = u.at(y, 0);
            for (long k = 0; k < out_cols * out_channels; ++k)
                out[k] = std::max(out[k], 0.0f);
        }
        x = u;
        std::swap(a, c);
    }

    // The average over the map, then the projection.
    std::vector<float> mean(static_cast<std::size_t>(x.channels), 0.0f);
    for (long y = 0; y < x.rows; ++y)
        for (long col = 0; col < x.cols; ++col) {
            const float* p = x.at(y, col);
            for (long k = 0; k < x.channels; ++k)
                mean[static_cast<std::size_t>(k)] += p[k];
        }
    const float scale = 1.0f / static_cast<float>(x.rows * x.cols);
    face_descriptor out{};
    for (long k = 0; k < x.channels && k < net.features; ++k) {
        const float v = mean[static_cast<std::size_t>(k)] * scale;
        const float* w = &net.projection[static_cast<std::size_t>(k * descriptor_length)];
        for (int j = 0; j < descriptor_length; ++j)
            out[static_cast<std::size_t>(j)] += v * w[j];
    }
    return out;
}

double descriptor_multiply_adds(const descriptor_net& net)
{
    const auto conv = [](const conv_layer& layer, long in, long& out) {
        out = conv_output_size(layer, in);
        return static_cast<double>(out) * out * layer.out_channels * layer.size * layer.size *
               layer.in_channels;
    };
    long side = 0;
    double total = conv(net.stem, descriptor_chip_side, side);
    side = pool_output_size(side, 3);
    for (const residual_block& block : net.blocks) {
        long inner = 0, unused = 0;
        total += conv(block.first, side, inner);
        total += conv(block.second, inner, unused);
        side = std::max(inner, block.halves ? pool_output_size(side, 2) : side);
    }
    return total + static_cast<double>(net.features) * descriptor_length;
}

}  // namespace velmar
