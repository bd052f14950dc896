// One 45-channel 5x5 layer of the face net (its fifth convolution, weights
// from dlib's model file), row by row as the net runs it, on one thread:
// our row kernels against im2col with OpenBLAS's sgemm (single-threaded).
//
//   conv_gemm_bench [COLUMNS [MODEL]]
//
// COLUMNS (default 500) is the width of the map; 60 rows, 3 times. Prints
// each way's multiply-adds per second (the layer's 45 x 45 channels, not
// the padding to 48 both ways use) and the largest difference of sgemm's
// values from the best kernels'.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <cblas.h>

#include "neural/conv_kernels.h"
#include "neural/face_net.h"

extern "C" void openblas_set_num_threads(int);

namespace {

template <typename F>
double seconds(F&& f)
{
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv)
{
    openblas_set_num_threads(1);
    const long cols = argc > 1 ? std::atol(argv[1]) : 500;
    const std::string model = argc > 2 ? argv[2] : std::string(VELMAR_DLIB_MODELS_DIR) + "/mmod_human_face_detector.dat";
    const velmar::face_net net = velmar::load_face_net(model);
    const velmar::conv_layer& layer = net.layers[4];
    const long rows = 60, reps = 3, channels = layer.out_stride, pad = layer.padding, taps = layer.size * layer.size;
    const long step = (cols + 2 * pad) * channels;

    // A padded channels-last map of activations: values >= 0 in the layer's
    // channels, zeros in the padding channels.
    std::mt19937 random(1);
    std::uniform_real_distribution<float> value(0.0f, 1.0f);
    velmar::aligned_floats in(static_cast<std::size_t>((rows + 2 * pad) * step), 0.0f);
    for (long i = 0; i < static_cast<long>(in.size()); ++i)
        if (i % channels < layer.in_channels)
            in[static_cast<std::size_t>(i)] = value(random);
    const double work = double(reps) * rows * cols * taps * layer.in_channels * layer.out_channels;

    std::vector<float> direct(static_cast<std::size_t>(rows * cols * channels));
    for (const velmar::conv_kernels* kernels : velmar::available_conv_kernels()) {
        const double s = seconds([&] {
            for (long rep = 0; rep < reps; ++rep)
                for (long y = 0; y < rows; ++y)
                    kernels->row(layer, {in.data() + y * step, 1, step, channels}, direct.data() + y * cols * channels,
                                 channels, cols);
        });
        std::printf("%s row kernels: %.1f G multiply-adds/s\n", kernels->name, work / s / 1e9);
    }

    // The weights as a (taps x 48) x 48 matrix, zero rows for the padding
    // channels, so that each window row is one run of the map's row.
    std::vector<float> weights(static_cast<std::size_t>(taps * channels * channels), 0.0f);
    for (long t = 0; t < taps; ++t)
        for (long c = 0; c < layer.in_channels; ++c)
            std::copy_n(layer.weights.data() + (t * layer.in_channels + c) * channels, channels,
                        weights.data() + (t * channels + c) * channels);
    const long k = taps * channels, run = layer.size * channels;
    std::vector<float> columns(static_cast<std::size_t>(cols * k));
    std::vector<float> gemm(direct.size());
    const double s = seconds([&] {
        for (long rep = 0; rep < reps; ++rep)
            for (long y = 0; y < rows; ++y) {
                for (long x = 0; x < cols; ++x)
                    for (long ky = 0; ky < layer.size; ++ky) {
                        const float* src = in.data() + (y + ky) * step + x * channels;
                        std::copy(src, src + run, columns.data() + x * k + ky * run);
                    }
                float* out = gemm.data() + y * cols * channels;
                for (long x = 0; x < cols; ++x)
                    std::copy(layer.bias.begin(), layer.bias.end(), out + x * channels);
                cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, static_cast<int>(cols), static_cast<int>(channels),
                            static_cast<int>(k), 1.0f, columns.data(), static_cast<int>(k), weights.data(),
                            static_cast<int>(channels), 1.0f, out, static_cast<int>(channels));
                for (long i = 0; i < cols * channels; ++i)
                    out[i] = std::max(out[i], 0.0f);
            }
    });
    std::printf("im2col + OpenBLAS sgemm: %.1f G multiply-adds/s\n", work / s / 1e9);
    double worst = 0;
    for (std::size_t i = 0; i < direct.size(); ++i)
        worst = std::max(worst, double(std::abs(direct[i] - gemm[i])));
    std::printf("largest difference from the row kernels: %g\n", worst);
}
