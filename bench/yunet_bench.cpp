// The YuNet net alone: our runner on each kernel set against OpenCV's DNN
// module on the same ONNX file and the same photos, both on one thread in
// the same process, and each layer's share of the measured FMA peak.
//   yunet_bench MODEL PHOTO_FOLDER [COUNT [SCALE]]
// COUNT photos of the folder (its largest first), each reduced to SCALE of
// its sides (1: as loaded) and padded to multiples of 32.
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <omp.h>

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>

#include <dlib/image_transforms/interpolation.h>

#include "fma_peak.h"
#include "imageio/load_image.h"
#include "neural/yunet_kernels.h"
#include "neural/yunet_net.h"
#include "neural/yunet_run.h"

namespace {

// Times two runners of one YuNet model on the same padded photos, then sets our layers' speed
// against the processor's multiply-add limit. Each photo is prepared once in both runners'
// layouts, outside the clocks, and run through OpenCV and then through each kernel set, while
// times and multiply-adds add up over the photos. Only time is compared; the nets' outputs are
// not. The clock counts the calling thread alone, so both libraries must be held to one thread
// before any run, or work done by helper threads would go uncounted.
double thread_seconds()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

// The same pixels twice: bgr interleaved for our runner, blob as separate planes for OpenCV. rows
// and cols are the padded sizes, not the photo's.
struct input {
    long rows, cols;
    std::vector<float> bgr;
    cv::Mat blob;
};

input prepare(const std::string& path, double scale)
{
    dlib::array2d<dlib::rgb_pixel> loaded;
    velmar::load_image(loaded, path);
    dlib::array2d<dlib::rgb_pixel> image;
    // A scale of 1 or more leaves the photo as loaded; nothing is enlarged. The floor of 1 keeps a
    // tiny side from being cut to 0: 30 pixels at 0.02 give 0.6, which truncates to 0.
    if (scale < 1.0) {
        image.set_size(std::max(1L, static_cast<long>(loaded.nr() * scale)),
                       std::max(1L, static_cast<long>(loaded.nc() * scale)));
        dlib::resize_image(loaded, image);
    } else {
        dlib::swap(image, loaded);
    }
    input in;
    // Rounds up to a multiple of 32: 481 becomes 512, while 480 stays 480. The photo sits at the
    // top left, and the zeros both buffers start with form the padding to the right and below.
    in.rows = (image.nr() + 31) / 32 * 32;
    in.cols = (image.nc() + 31) / 32 * 32;
    in.bgr.assign(static_cast<std::size_t>(in.rows * in.cols * 3), 0.0f);
    const int sizes[4] = {1, 3, static_cast<int>(in.rows), static_cast<int>(in.cols)};
    in.blob = cv::Mat(4, sizes, CV_32F, cv::Scalar(0));
    float* planes = in.blob.ptr<float>();
    const long area = in.rows * in.cols;
    for (long r = 0; r < image.nr(); ++r)
        for (long c = 0; c < image.nc(); ++c) {
            // The values stay in 0 to 255, unscaled, in the order blue, green, red. Both layouts
            // are filled from the same three numbers, so the two runners see identical input.
            const float v[3] = {static_cast<float>(image[r][c].blue), static_cast<float>(image[r][c].green),
                                static_cast<float>(image[r][c].red)};
            for (int ch = 0; ch < 3; ++ch) {
                in.bgr[static_cast<std::size_t>((r * in.cols + c) * 3 + ch)] = v[ch];
                planes[ch * area + r * in.cols + c] = v[ch];
            }
        }
    return in;
}

// stride_in is how far the layer's input map is already reduced from the photo. On 640 x 640 with
// stride_in 1, a 3x3 convolution of stride 2 from 3 to 16 channels has 320 x 320 outputs of 27 x
// 16 multiply-adds, about 44.2 million. A depthwise layer reads one input channel per output, so
// in_channels drops out. Pooling and upsampling count as 0.
double layer_macs(const velmar::yunet_layer& l, long rows, long cols, int stride_in)
{
    if (l.op != velmar::yunet_op::conv)
        return 0;
    const double out_px = static_cast<double>(rows / (stride_in * l.stride)) * (cols / (stride_in * l.stride));
    const double per = l.depthwise ? l.size * l.size : l.size * l.size * l.in_channels;
    return out_px * per * l.out_channels;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: yunet_bench MODEL PHOTO_FOLDER [COUNT [SCALE]]\n");
        return 2;
    }
    const std::string model = argv[1], folder = argv[2];
    const int count = argc > 3 ? std::atoi(argv[3]) : 20;
    const double scale = argc > 4 ? std::atof(argv[4]) : 1.0;
    std::vector<std::pair<long, std::string>> files;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            struct stat st;
            // The length test drops "." and ".." along with other names of up to four characters.
            // The size is stored negated so that the ascending sort puts the largest files first,
            // with ties in order of path.
            if (name.size() > 4 && stat((folder + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode))
                files.push_back({-static_cast<long>(st.st_size), folder + "/" + name});
        }
        closedir(d);
    }
    std::sort(files.begin(), files.end());
    // The min lets resize only shorten the list; growing it would add entries with empty paths.
    files.resize(std::min<std::size_t>(files.size(), static_cast<std::size_t>(count)));

    omp_set_num_threads(1);
    cv::setNumThreads(1);
    const velmar::yunet_net net = velmar::load_yunet(model);
    cv::dnn::Net reference = cv::dnn::readNetFromONNX(model);
    std::vector<std::string> names;
    for (int s : velmar::yunet_stride_sizes)
        for (const char* o : {"cls", "obj", "bbox", "kps"})
            names.push_back(std::string(o) + "_" + std::to_string(s));

    const auto sets = velmar::available_yunet_kernels();
    std::vector<double> ours(sets.size(), 0.0);
    double theirs = 0, pixels = 0;
    std::vector<std::vector<double>> layers(sets.size());
    std::vector<double> macs(net.layers.size(), 0.0);
    std::vector<int> map_stride = net.map_stride;
    velmar::yunet_buffers buffers;
    velmar::yunet_raw raw;
    for (const auto& f : files) {
        const input in = prepare(f.second, scale);
        pixels += static_cast<double>(in.rows) * in.cols;
        // Summed over all photos because sizes differ from photo to photo, and the table below
        // divides these sums by each layer's time.
        for (std::size_t i = 0; i < net.layers.size(); ++i)
            macs[i] += layer_macs(net.layers[i], in.rows, in.cols, map_stride[static_cast<std::size_t>(net.layers[i].input)]);
        // A first run of each side outside the figures (allocations, caches).
        reference.setInput(in.blob);
        std::vector<cv::Mat> out;
        double t0 = thread_seconds();
        reference.forward(out, names);
        theirs += thread_seconds() - t0;
        for (std::size_t k = 0; k < sets.size(); ++k) {
            t0 = thread_seconds();
            velmar::run_yunet(net, in.bgr.data(), in.rows, in.cols, *sets[k], raw, buffers, &layers[k]);
            ours[k] += thread_seconds() - t0;
        }
    }
    std::printf("%zu photos at %.2f of their sides, %.2f MP padded in all; one thread each\n", files.size(), scale,
                pixels / 1e6);
    std::printf("| runner | CPU (s) | against OpenCV |\n|---|---:|---:|\n");
    std::printf("| OpenCV 4.6 DNN | %.3f | 1.00 |\n", theirs);
    for (std::size_t k = 0; k < sets.size(); ++k)
        std::printf("| ours, %s | %.3f | %.2f |\n", sets[k]->name, ours[k], ours[k] / theirs);

    // Each vector set's layers against its own width's FMA peak.
    for (std::size_t set = 1; set < sets.size(); ++set) {
        // The name must match exactly: a set called anything else is held to the AVX2 peak.
        const bool avx512 = std::string(sets[set]->name) == "AVX-512";
        const double peak =
            velmar_bench::fma_peak(avx512 ? velmar_bench::fma_isa::avx512 : velmar_bench::fma_isa::avx2, 1, 1.0);
        std::printf("\nLayers on %s (FMA peak of one thread: %.1f G multiply-adds/s):\n\n", sets[set]->name,
                    peak / 1e9);
        std::printf("A chain of layers that passes its maps on in rings of rows is timed as a whole, on one line.\n\n");
        std::printf("| layers | kinds | channels | time (ms) | share of the time | G MAC/s | of peak |\n"
                    "|---|---|---|---:|---:|---:|---:|\n");
        double total = 0;
        for (double t : layers[set])
            total += t;
        std::size_t first = 0;
        double chain_macs = 0;
        std::string kinds;
        for (std::size_t i = 0; i < net.layers.size(); ++i) {
            const auto& l = net.layers[i];
            const char* kind = l.op == velmar::yunet_op::max_pool      ? "pool"
                               : l.op == velmar::yunet_op::upsample_add ? "2x up + add"
                               : l.depthwise                            ? "dw 3x3"
                               : l.size == 3                            ? "3x3"
                                                                        : "1x1";
            kinds += (kinds.empty() ? "" : ", ") + std::string(kind);
            chain_macs += macs[i];
            // A layer without a time of its own belongs to a chain whose time stands at its last
            // layer, so its kind and multiply-adds are carried on. If layers 3 and 4 show 0 and
            // layer 5 shows 2 ms, one line "3-5" gives all three layers' work over 2 ms, with the
            // input channels of layer 3 and the output channels of layer 5.
            const double t = layers[set][i];
            if (t <= 0)
                continue;
            const auto& a = net.layers[first];
            std::printf("| %zu%s | %s | %d to %d | %.2f | %.1f%% | %.2f | %.0f%% |\n", first,
                        first == i ? "" : ("-" + std::to_string(i)).c_str(), kinds.c_str(), a.in_channels,
                        l.out_channels, t * 1e3, 100 * t / total, chain_macs / t / 1e9, 100 * chain_macs / t / peak);
            first = i + 1;
            chain_macs = 0;
            kinds.clear();
        }
    }
    return 0;
}
