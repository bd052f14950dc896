// Our face net against dlib's own net, in one process, on the same images.
//
//   neural_bench [PHOTO [MODEL]] [--sizes W1xH1,W2xH2,...] [--dlib-up-to MP]
//
// Resizes PHOTO (default dlib's bald_guys.jpg) to each size, then times one
// search of the face net per engine: ours with the portable kernels and with
// the best kernels (AVX2+FMA where the processor has them) on teams of 1 and
// 2, and dlib's net (its own CPU layers, as built) on the sizes up to
// --dlib-up-to megapixels (default 2). CPU time is the process's, so it
// covers every thread. Every run of ours is checked against dlib's
// detections where dlib ran. Prints the load average, OMP_WAIT_POLICY and a
// Markdown table with the ratios ours / dlib's.
//
// Then, for the best kernels on one thread, a table of each layer at each
// size: its wall time (the least of three runs), multiply-adds per second
// and their share of the machine's limit, measured first in the same run
// with a tight loop of fused multiply-adds (fma_peak.h, the best of three)
// for the kernels' instruction set. A
// layer computed by Winograd's transforms counts the multiply-adds of the
// direct convolution it stands for; the time spent making the input
// pyramid's rows is shown apart.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <dlib/image_io.h>
#include <dlib/image_transforms/interpolation.h>

#include "fma_peak.h"
#include "neural/conv_kernels.h"
#include "neural/dlib_face_net.h"
#include "neural/face_net.h"
#include "neural/face_net_run.h"
#include "neural/mmod_decode.h"

namespace {

struct cost {
    double wall = 0, cpu = 0;
};

template <typename F>
cost timed(F&& f)
{
    timespec c0{}, c1{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &c0);
    const auto w0 = std::chrono::steady_clock::now();
    f();
    const auto w1 = std::chrono::steady_clock::now();
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &c1);
    return {std::chrono::duration<double>(w1 - w0).count(),
            double(c1.tv_sec - c0.tv_sec) + 1e-9 * double(c1.tv_nsec - c0.tv_nsec)};
}

bool same(const std::vector<dlib::mmod_rect>& a, const std::vector<dlib::mmod_rect>& b)
{
    // Detections within 1e-3 of the threshold may differ.
    auto covered = [](const std::vector<dlib::mmod_rect>& x, const std::vector<dlib::mmod_rect>& y) {
        for (const auto& d : x) {
            if (d.detection_confidence <= 1e-3)
                continue;
            bool found = false;
            for (const auto& e : y)
                found = found || (e.rect == d.rect &&
                                  std::abs(e.detection_confidence - d.detection_confidence) <= 1e-3);
            if (!found)
                return false;
        }
        return true;
    };
    return covered(a, b) && covered(b, a);
}

}  // namespace

int main(int argc, char** argv)
{
    std::string photo = std::string(VELMAR_SAMPLES_DIR) + "/bald_guys.jpg";
    std::string model = std::string(VELMAR_DLIB_MODELS_DIR) + "/mmod_human_face_detector.dat";
    std::string sizes = "1155x866,1633x1225,2582x1936,4000x3000";
    double dlib_up_to = 2.0;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--sizes" && i + 1 < argc)
            sizes = argv[++i];
        else if (a == "--dlib-up-to" && i + 1 < argc)
            dlib_up_to = std::atof(argv[++i]);
        else
            positional.push_back(a);
    }
    if (positional.size() > 0)
        photo = positional[0];
    if (positional.size() > 1)
        model = positional[1];

    dlib::matrix<dlib::rgb_pixel> original;
    dlib::load_image(original, photo);
    const velmar::face_net ours = velmar::load_face_net(model);
    velmar::dlib_face_net theirs;
    dlib::deserialize(model) >> theirs;

    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    const char* policy = std::getenv("OMP_WAIT_POLICY");
    std::printf("load average at start %.2f %.2f %.2f; OMP_WAIT_POLICY=%s; best kernels: %s\n\n",
                load[0], load[1], load[2], policy ? policy : "(unset)",
                velmar::best_conv_kernels().name);
    // The limit the best kernels are held to: their instruction set's loop.
    using velmar_bench::fma_isa;
    const std::string best_name = velmar::best_conv_kernels().name;
    const bool best_512 = best_name.find("512") != std::string::npos;
    double peak = 0;
    for (const fma_isa isa : {fma_isa::avx2, fma_isa::avx512}) {
        if (!velmar_bench::fma_isa_available(isa))
            continue;
        // The best of three, as for the layers.
        double one = 0, two = 0;
        for (int trial = 0; trial < 3; ++trial) {
            one = std::max(one, velmar_bench::fma_peak(isa, 1, 1.0));
            two = std::max(two, velmar_bench::fma_peak(isa, 2, 1.0));
        }
        std::printf("fused multiply-add loop, %s: %.1f G/s on 1 thread, %.1f G/s on 2 at once\n",
                    isa == fma_isa::avx2 ? "AVX2" : "AVX-512", one / 1e9, two / 1e9);
        if ((isa == fma_isa::avx512) == best_512)
            peak = one;
    }
    std::printf("\n");
    struct layer_row {
        std::string size;
        velmar::run_profile profile;
    };
    std::vector<layer_row> layer_rows;
    std::printf("| image | MP | dlib CPU (s) | portable T=1 CPU (s) | best T=1 CPU (s) | ratio | "
                "best T=2 wall (s) | T=2 CPU (s) | ratio | faces |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|---|\n");

    std::size_t at = 0;
    while (at < sizes.size()) {
        std::size_t end = sizes.find(',', at);
        if (end == std::string::npos)
            end = sizes.size();
        const std::string size = sizes.substr(at, end - at);
        at = end + 1;
        long w = 0, h = 0;
        if (std::sscanf(size.c_str(), "%ldx%ld", &w, &h) != 2 || w < 1 || h < 1)
            continue;
        dlib::matrix<dlib::rgb_pixel> image(h, w);
        dlib::resize_image(original, image);
        const double mp = double(w) * double(h) / 1e6;

        std::vector<dlib::mmod_rect> expected;
        cost dlib_cost{};
        const bool run_dlib = mp <= dlib_up_to;
        if (run_dlib)
            dlib_cost = timed([&] { expected = theirs(image); });

        std::vector<dlib::mmod_rect> found;
        auto run = [&](const velmar::conv_kernels& k, int team) {
            return timed([&] {
                found = velmar::decode_detections(ours, velmar::run_face_net(ours, image, k, team), 0.0);
            });
        };
        const cost portable = mp <= dlib_up_to ? run(velmar::portable_conv_kernels(), 1) : cost{};
        bool agree = !run_dlib || same(expected, found);
        const cost best1 = run(velmar::best_conv_kernels(), 1);
        {
            // As a worker of a batch runs it: in buffers kept from a run before.
            velmar::net_buffers kept;
            velmar::run_face_net(ours, image, velmar::best_conv_kernels(), 1, nullptr, &kept);
            // Each layer's least time of three runs: a machine shared with
            // others slows a run now and then, never speeds one up.
            layer_rows.push_back({size, {}});
            velmar::run_profile& best = layer_rows.back().profile;
            for (int trial = 0; trial < 3; ++trial) {
                velmar::run_profile profile;
                velmar::run_control control;
                control.profile = &profile;
                velmar::run_face_net(ours, image, velmar::best_conv_kernels(), 1, &control, &kept);
                for (int i = 0; i < velmar::face_net_layers; ++i) {
                    best.seconds[i] = trial == 0 ? profile.seconds[i] : std::min(best.seconds[i], profile.seconds[i]);
                    best.multiply_adds[i] = profile.multiply_adds[i];
                }
                best.input_seconds =
                    trial == 0 ? profile.input_seconds : std::min(best.input_seconds, profile.input_seconds);
            }
        }
        agree = agree && (!run_dlib || same(expected, found));
        const cost best2 = run(velmar::best_conv_kernels(), 2);
        agree = agree && (!run_dlib || same(expected, found));

        auto ratio = [&](double v) { return run_dlib ? std::to_string(v / dlib_cost.cpu).substr(0, 5) : std::string("-"); };
        std::printf("| %s | %.1f | %s | %s | %.2f | %s | %.2f | %.2f | %s | %zu, %s |\n", size.c_str(), mp,
                    run_dlib ? std::to_string(dlib_cost.cpu).substr(0, 6).c_str() : "-",
                    run_dlib ? std::to_string(portable.cpu).substr(0, 6).c_str() : "-", best1.cpu,
                    ratio(best1.cpu).c_str(), best2.wall, best2.cpu, ratio(best2.cpu).c_str(), found.size(),
                    run_dlib ? (agree ? "same as dlib" : "DIFFERENT from dlib") : "dlib not run");
        std::fflush(stdout);
    }
    std::printf("\nLayers, %s kernels on 1 thread, the least of three runs: wall ms, G multiply-adds/s, "
                "%% of the loop's %.1f G/s\n\n",
                best_name.c_str(), peak / 1e9);
    std::printf("| image | layer 1 (stride 2) | layer 2 (stride 2) | layer 3 (stride 2) | layer 4 | layer 5 | layer 6 | "
                "layer 7 (scores) | all | input pyramid |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|\n");
    for (const layer_row& row : layer_rows) {
        std::printf("| %s |", row.size.c_str());
        double seconds = 0, work = 0;
        for (int i = 0; i < 7; ++i) {
            const double s = row.profile.seconds[i], w = static_cast<double>(row.profile.multiply_adds[i]);
            seconds += s;
            work += w;
            std::printf(" %.0f ms, %.1f, %.0f%% |", 1e3 * s, w / s / 1e9, peak > 0 ? 100 * w / s / peak : 0.0);
        }
        std::printf(" %.0f ms, %.1f, %.0f%% | %.0f ms |\n", 1e3 * seconds, work / seconds / 1e9,
                    peak > 0 ? 100 * work / seconds / peak : 0.0, 1e3 * row.profile.input_seconds);
    }
    getloadavg(load, 3);
    std::printf("\nload average at end %.2f %.2f %.2f\n", load[0], load[1], load[2]);
    return 0;
}
