// Whole-detection benchmark: one velmar::find_faces on a photo enlarged to a
// given size, with one setting of the two options and one team size, in its
// own process so that the peak resident size belongs to that run alone.
//
//   detect_bench MODELS PHOTO MEGAPIXELS SMALL(0|1) VERY_SMALL(0|1) TEAM
//
// MODELS is the folder holding the five model files. Prints one Markdown table
// row: megapixels, options, team, wall time of detect, peak memory of the
// process up to the end of detect, and the share of each level's time spent
// in feature extraction, upsampling and the filter stage (measured in a second, instrumented pass over the same
// levels).

#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include <dlib/image_io.h>
#include <dlib/image_transforms/interpolation.h>
#include <omp.h>

#include "detection/face_finder.h"
#include "detection/model_bank.h"
#include "features/detection_path.h"

using velmar::face_detector;

namespace {

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point start)
{
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

// Our extractor, timing itself.
struct timed_extractor {
    double* spent;
    void operator()(const dlib::array2d<unsigned char>& image, velmar::fhog_planes& planes,
                    int cell_size, int row_padding, int col_padding) const
    {
        const auto start = clock_type::now();
        velmar::fhog_extractor()(image, planes, cell_size, row_padding, col_padding);
        *spent += seconds_since(start);
    }
};

struct level_times {
    double upsample = 0, extract = 0, total = 0;
};

level_times time_level(const std::vector<face_detector>& set, dlib::array2d<unsigned char>& img,
                       int upsamplings)
{
    level_times t;
    auto start = clock_type::now();
    for (int i = 0; i < upsamplings; ++i)
        dlib::pyramid_up(img);
    t.upsample = seconds_since(start);
    std::vector<dlib::rect_detection> dets;
    start = clock_type::now();
    velmar::evaluate_face_detectors(set, img, dets, 0.0, timed_extractor{&t.extract});
    t.total = seconds_since(start);
    return t;
}

std::string shares(const level_times& t)
{
    const double all = t.upsample + t.total;
    char buf[96];
    std::snprintf(buf, sizeof buf, "%.2f s: features %.0f%%, filters %.0f%%, upsampling %.0f%%", all,
                  100 * t.extract / all, 100 * (t.total - t.extract) / all, 100 * t.upsample / all);
    return buf;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 7) {
        std::cerr << "usage: detect_bench MODELS PHOTO MEGAPIXELS SMALL VERY_SMALL TEAM\n";
        return 2;
    }
    const std::string models = argv[1];
    const std::string photo = argv[2];
    const double megapixels = std::stod(argv[3]);
    const bool small = std::string(argv[4]) == "1";
    const bool very_small = std::string(argv[5]) == "1";
    omp_set_num_threads(std::stoi(argv[6]));

    const velmar::model_bank bank = velmar::load_model_bank(models, {small, very_small});

    // The photo enlarged to the requested size, in grey.
    dlib::array2d<unsigned char> sized;
    {
        dlib::array2d<dlib::rgb_pixel> original;
        dlib::load_image(original, photo);
        const double scale = std::sqrt(megapixels * 1e6 / double(original.size()));
        dlib::array2d<dlib::rgb_pixel> resized(std::lround(original.nr() * scale),
                                               std::lround(original.nc() * scale));
        dlib::resize_image(original, resized);
        dlib::assign_image(sized, resized);
    }

    const auto start = clock_type::now();
    const std::vector<velmar::face> faces = velmar::find_faces(bank, sized);
    const double wall = seconds_since(start);
    // The peak so far belongs to the setup and find_faces; the instrumented
    // pass below holds a second copy of the level image.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double peak_mib = usage.ru_maxrss / 1024.0;

    // The stages, level by level, on a copy of the image.
    dlib::array2d<unsigned char> img;
    dlib::assign_image(img, sized);
    const level_times level0 = time_level(bank.sets[0], img, 0);
    level_times level1, level2;
    if (small)
        level1 = time_level(bank.sets[1], img, 1);
    if (very_small)
        level2 = time_level(bank.sets[2], img, small ? 1 : 2);

    std::printf("| %.1f | %s | %s | %s | %.2f s | %.0f MiB | %d | %s | %s | %s |\n", megapixels,
                small ? "on" : "off", very_small ? "on" : "off", argv[6], wall,
                peak_mib, int(faces.size()), shares(level0).c_str(),
                small ? shares(level1).c_str() : "-", very_small ? shares(level2).c_str() : "-");
    return 0;
}
