#include "winograd.h"

#include <array>
#include <vector>

namespace velmar {

namespace {

using filter_matrix = std::vector<std::array<double, 5>>;  // G: a row per point, a column per tap

// G of F(2, r) over `points` (finite) and infinity, on the taps `taps` of
// the kernel: row i evaluates the taps' polynomial at point i, divided by
// the product of the point's differences from the other finite points; the
// last row takes the leading coefficient.
void add_filter_rows(const std::vector<double>& points, const std::vector<int>& taps, filter_matrix& g)
{
    for (std::size_t i = 0; i < points.size(); ++i) {
        double scale = 1;
        for (std::size_t j = 0; j < points.size(); ++j)
            if (j != i)
                scale *= points[i] - points[j];
        std::array<double, 5> row{};
        double power = 1;
        for (int tap : taps) {
            row[static_cast<std::size_t>(tap)] = power / scale;
            power *= points[i];
        }
        g.push_back(row);
    }
    std::array<double, 5> leading{};
    leading[static_cast<std::size_t>(taps.back())] = 1;
    g.push_back(leading);
}

filter_matrix filter_transform(int stride)
{
    filter_matrix g;
    if (stride == 1) {
        add_filter_rows({0, 1, -1, 2, -2}, {0, 1, 2, 3, 4}, g);
    } else {
        add_filter_rows({0, 1, -1}, {0, 2, 4}, g);
        add_filter_rows({0, 1}, {1, 3}, g);
    }
    return g;
}

}  // namespace

bool winograd_fits(const conv_layer& layer)
{
    return layer.size == 5 && (layer.stride == 1 || layer.stride == 2) && layer.out_stride % 8 == 0 &&
           layer.out_stride > 0;
}

aligned_floats winograd_weights(const conv_layer& layer)
{
    const filter_matrix g = filter_transform(layer.stride);
    const int tile = winograd_tile(layer.stride);
    const long cin = layer.in_channels, cout = layer.out_stride;
    aligned_floats out(static_cast<std::size_t>(winograd_points(layer.stride) * cin * cout), 0.0f);
    for (long ci = 0; ci < cin; ++ci)
        for (long co = 0; co < cout; ++co) {
            // The kernel of this channel pair, then G k G^T.
            double k[5][5];
            for (int ky = 0; ky < 5; ++ky)
                for (int kx = 0; kx < 5; ++kx)
                    k[ky][kx] = layer.weights[static_cast<std::size_t>(((ky * 5 + kx) * cin + ci) * cout + co)];
            double half[7][5];  // G k
            for (int i = 0; i < tile; ++i)
                for (int kx = 0; kx < 5; ++kx) {
                    double sum = 0;
                    for (int ky = 0; ky < 5; ++ky)
                        sum += g[static_cast<std::size_t>(i)][static_cast<std::size_t>(ky)] * k[ky][kx];
                    half[i][kx] = sum;
                }
            for (int i = 0; i < tile; ++i)
                for (int j = 0; j < tile; ++j) {
                    double sum = 0;
                    for (int kx = 0; kx < 5; ++kx)
                        sum += half[i][kx] * g[static_cast<std::size_t>(j)][static_cast<std::size_t>(kx)];
                    out[static_cast<std::size_t>(((i * tile + j) * cin + ci) * cout + co)] = static_cast<float>(sum);
                }
        }
    return out;
}

long winograd_scratch_floats(const conv_layer& layer, long pixel_step)
{
    const long tile = winograd_tile(layer.stride), step = winograd_block * layer.stride;
    const long columns = step * winograd_max_group_tiles + tile - step;
    const long points = tile * tile;
    return tile * columns * pixel_step + points * winograd_max_group_tiles * pixel_step +
           points * winograd_max_group_tiles * layer.out_stride;
}

}  // namespace velmar
