// FHOG benchmark: our extraction (teams of 1 and 2) against dlib's serial
// extract_fhog_features over whole pyramid_down<6> feature pyramids, and the
// whole detection of the frontal set, ours (team of 2) against
// dlib::evaluate_detectors. Every variant runs in the same process on the
// same images, interleaved repetition by repetition; the figures are medians.
//
//   fhog_bench [PHOTO]
//
// PHOTO (default: dlib's bald_guys.jpg) is read in grey and resized to
// 640x480, 1920x1080 and 4000x3000.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <omp.h>

#include <dlib/image_io.h>
#include <dlib/image_processing/frontal_face_detector.h>
#include <dlib/image_transforms/fhog.h>
#include <dlib/image_transforms/interpolation.h>

#include "features/detection_path.h"
#include "features/fhog.h"

namespace {

using image = dlib::array2d<unsigned char>;

std::string load_average()
{
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

double seconds(const std::function<void()>& run)
{
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The level images of the feature pyramid that evaluate_detectors builds for
// `scanner` on `img`.
std::vector<image> pyramid_levels(const image& img, const dlib::frontal_face_detector& d)
{
    const auto& scanner = d.get_scanner();
    dlib::pyramid_down<6> pyr;
    const unsigned long levels = velmar::pyramid_level_count(
        dlib::get_rect(img), scanner.get_min_pyramid_layer_width(),
        scanner.get_min_pyramid_layer_height(), scanner.get_max_pyramid_levels());
    std::vector<image> out(levels);
    dlib::assign_image(out[0], img);
    for (unsigned long l = 1; l < levels; ++l)
        pyr(out[l - 1], out[l]);
    return out;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string photo =
        argc > 1 ? argv[1] : std::string(VELMAR_SAMPLES_DIR) + "/bald_guys.jpg";
    image source;
    dlib::load_image(source, photo);

    const dlib::frontal_face_detector frontal = dlib::get_frontal_face_detector();
    const std::vector<dlib::frontal_face_detector> set{frontal};
    const int cell_size = static_cast<int>(frontal.get_scanner().get_cell_size());
    const int row_padding = static_cast<int>(frontal.get_scanner().get_fhog_window_height());
    const int col_padding = static_cast<int>(frontal.get_scanner().get_fhog_window_width());

    std::printf("photo %s, cell size %d, paddings %dx%d, %d cores seen by OpenMP\n",
                photo.c_str(), cell_size, row_padding, col_padding, omp_get_num_procs());
    const char* policy = std::getenv("OMP_WAIT_POLICY");
    std::printf("OMP_WAIT_POLICY=%s\n", policy ? policy : "(unset)");
    std::printf("load average at start: %s\n\n", load_average().c_str());
    std::printf("| image | levels | dlib pyramid | ours T=1 | ratio | ours T=2 | ratio | "
                "dlib detect | ours detect T=2 | ratio |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|\n");

    struct size { long cols, rows; int extraction_reps, detection_reps; };
    for (const size s : {size{640, 480, 41, 9}, size{1920, 1080, 15, 5}, size{4000, 3000, 7, 3}}) {
        image img(s.rows, s.cols);
        dlib::resize_image(source, img);
        const std::vector<image> levels = pyramid_levels(img, frontal);

        velmar::fhog_planes planes;
        std::vector<double> t_dlib, t_one, t_two;
        auto ours = [&](int team) {
            omp_set_num_threads(team);
            return seconds([&] {
                for (const auto& level : levels)
                    velmar::impl_extract_fhog_features(level, planes, cell_size, row_padding,
                                                       col_padding);
            });
        };
        for (int rep = 0; rep < s.extraction_reps; ++rep) {
            t_dlib.push_back(seconds([&] {
                for (const auto& level : levels)
                    dlib::extract_fhog_features(level, planes, cell_size, row_padding, col_padding);
            }));
            t_one.push_back(ours(1));
            t_two.push_back(ours(2));
        }

        std::vector<double> d_dlib, d_ours;
        std::vector<dlib::rect_detection> dets;
        for (int rep = 0; rep < s.detection_reps; ++rep) {
            d_dlib.push_back(seconds([&] { dlib::evaluate_detectors(set, img, dets); }));
            omp_set_num_threads(2);
            d_ours.push_back(seconds([&] { velmar::evaluate_face_detectors(set, img, dets); }));
        }

        const double md = median(t_dlib), m1 = median(t_one), m2 = median(t_two);
        const double dd = median(d_dlib), d2 = median(d_ours);
        std::printf("| %ldx%ld | %zu | %.1f ms | %.1f ms | %.3f | %.1f ms | %.3f | %.0f ms | %.0f ms "
                    "| %.3f |\n",
                    s.cols, s.rows, levels.size(), md * 1e3, m1 * 1e3, m1 / md, m2 * 1e3, m2 / md,
                    dd * 1e3, d2 * 1e3, d2 / dd);
        std::fflush(stdout);
    }
    std::printf("\nload average at end: %s\n", load_average().c_str());
    return 0;
}
