#include "winograd.h"

#include <array>

namespace velmar {

namespace {

// G for F(2, 5) over the points 0, 1, -1, 2, -2 and infinity: row i
// evaluates the kernel's polynomial at point i, divided by the product of
// the point's differences from the other finite points; the last row takes
// the leading coefficient.
std::array<std::array<double, 5>, winograd_tile> filter_transform()
{
    const std::array<double, 5> points = {0, 1, -1, 2, -2};
    std::array<std::array<double, 5>, winograd_tile> g{};
    for (int i = 0; i < 5; ++i) {
        double scale = 1;
        for (int j = 0; j < 5; ++j)
            if (j != i)
                scale *= points[static_cast<std::size_t>(i)] - points[static_cast<std::size_t>(j)];
        double power = 1;
        for (int k = 0; k < 5; ++k, power *= points[static_cast<std::size_t>(i)])
            g[static_cast<std::size_t>(i)][static_cast<std::size_t>(k)] = power / scale;
    }
    g[5][4] = 1;
    return g;
}

}  // namespace

bool winograd_fits(const conv_layer& layer)
{
    return layer.size == 5 && layer.stride == 1 && layer.out_stride % 8 == 0 && layer.out_stride > 0;
}

aligned_floats winograd_weights(const conv_layer& layer)
{
    const auto g = filter_transform();
    const long cin = layer.in_channels, cout = layer.out_stride;
    aligned_floats out(static_cast<std::size_t>(winograd_points * cin * cout), 0.0f);
    for (long ci = 0; ci < cin; ++ci)
        for (long co = 0; co < cout; ++co) {
            // The kernel of this channel pair, then G k G^T.
            double k[5][5];
            for (int ky = 0; ky < 5; ++ky)
                for (int kx = 0; kx < 5; ++kx)
                    k[ky][kx] = layer.weights[static_cast<std::size_t>(((ky * 5 + kx) * cin + ci) * cout + co)];
            double half[winograd_tile][5];  // G k
            for (int i = 0; i < winograd_tile; ++i)
                for (int kx = 0; kx < 5; ++kx) {
                    double sum = 0;
                    for (int ky = 0; ky < 5; ++ky)
                        sum += g[static_cast<std::size_t>(i)][static_cast<std::size_t>(ky)] * k[ky][kx];
                    half[i][kx] = sum;
                }
            for (int i = 0; i < winograd_tile; ++i)
                for (int j = 0; j < winograd_tile; ++j) {
                    double sum = 0;
                    for (int kx = 0; kx < 5; ++kx)
                        sum += half[i][kx] * g[static_cast<std::size_t>(j)][static_cast<std::size_t>(kx)];
                    out[static_cast<std::size_t>(((i * winograd_tile + j) * cin + ci) * cout + co)] =
                        static_cast<float>(sum);
                }
        }
    return out;
}

long winograd_scratch_floats(const conv_layer& layer, long pixel_step)
{
    const long columns = winograd_block * winograd_group_tiles + winograd_tile - winograd_block;
    return winograd_tile * columns * pixel_step + winograd_points * winograd_group_tiles * pixel_step +
           winograd_points * winograd_group_tiles * layer.out_stride;
}

}  // namespace velmar
