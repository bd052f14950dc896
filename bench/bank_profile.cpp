// The level-0 cost comparison: dlib's frontal detector alone
// (dlib::evaluate_detectors) against the level-0 bank as ours runs it on one
// thread (velmar::evaluate_face_detectors), searched over the sample photo
// resized to WIDTH x (WIDTH * 3 / 4).
//   bank_profile dlib|ours [WIDTH [REPS [MODELS_DIR]]]
//     one side alone in its process, REPS searches, so that a profiler sees
//     where its time goes; prints the mean processor time of one search.
//     e.g. perf record -g build/bench/bank_profile ours 640 120 && perf report --no-children
//   bank_profile both [WIDTH [REPS [MODELS_DIR]]]
//     both sides in one process, in REPS rounds of ten searches each,
//     alternating; prints the median processor time of a search of each side
//     and their ratio (ours / dlib's), with the load average.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <omp.h>

#include <dlib/image_io.h>
#include <dlib/image_processing/frontal_face_detector.h>
#include <dlib/image_transforms/interpolation.h>

#include "features/detection_path.h"
#include "measure.h"

namespace {

using velmar_bench::load_average;
using velmar_bench::median;
using velmar_bench::process_cpu_seconds;

int compare(const std::vector<velmar::face_detector>& frontal,
            const std::vector<velmar::face_detector>& bank, const dlib::array2d<unsigned char>& image,
            int rounds)
{
    const char* policy = std::getenv("OMP_WAIT_POLICY");
    std::printf("OMP_WAIT_POLICY=%s, load average at start: %s\n", policy ? policy : "(unset)",
                load_average().c_str());
    constexpr int per_round = 10;
    std::vector<dlib::rect_detection> ref, found;
    std::vector<double> dlib_ms, ours_ms;
    for (int round = 0; round < rounds; ++round) {
        double start = process_cpu_seconds();
        for (int i = 0; i < per_round; ++i)
            dlib::evaluate_detectors(frontal, image, ref);
        dlib_ms.push_back((process_cpu_seconds() - start) / per_round * 1e3);
        start = process_cpu_seconds();
        for (int i = 0; i < per_round; ++i)
            velmar::evaluate_face_detectors(bank, image, found);
        ours_ms.push_back((process_cpu_seconds() - start) / per_round * 1e3);
    }
    std::printf("%ldx%ld, %d rounds of %d searches: dlib's frontal detector alone %.1f ms, "
                "our level-0 bank %.1f ms of processor time per search (medians); ratio %.2f\n",
                image.nc(), image.nr(), rounds, per_round, median(dlib_ms), median(ours_ms),
                median(ours_ms) / median(dlib_ms));
    std::printf("load average at end: %s\n", load_average().c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string side = argc > 1 ? argv[1] : "";
    if (side != "dlib" && side != "ours" && side != "both") {
        std::fprintf(stderr, "usage: bank_profile dlib|ours|both [WIDTH [REPS [MODELS_DIR]]]\n");
        return 2;
    }
    const long width = argc > 2 ? std::atol(argv[2]) : 640;
    const int reps = argc > 3 ? std::atoi(argv[3]) : 120;
    const std::string models = argc > 4 ? argv[4] : VELMAR_MODELS_DIR;
    if (width < 16 || reps < 1) {
        std::fprintf(stderr, "bank_profile: WIDTH must be 16 or more, REPS 1 or more\n");
        return 2;
    }

    dlib::array2d<unsigned char> source, image(width * 3 / 4, width);
    dlib::load_image(source, std::string(VELMAR_SAMPLES_DIR) + "/bald_guys.jpg");
    dlib::resize_image(source, image);
    std::vector<velmar::face_detector> set{dlib::get_frontal_face_detector()};
    if (side != "dlib") {
        for (const char* name : {"faces_large.dat", "faces_left.dat", "faces_right.dat"}) {
            set.emplace_back();
            dlib::deserialize(models + "/" + name) >> set.back();
        }
    }
    omp_set_num_threads(1);
    std::vector<dlib::rect_detection> found;
    if (side == "both")
        return compare(std::vector<velmar::face_detector>(set.begin(), set.begin() + 1), set, image,
                       reps);
    const double start = process_cpu_seconds();
    for (int rep = 0; rep < reps; ++rep) {
        if (side == "dlib")
            dlib::evaluate_detectors(set, image, found);
        else
            velmar::evaluate_face_detectors(set, image, found);
    }
    std::printf("%s, %ldx%ld: %.1f ms of processor time per search (%d searches, %zu faces)\n",
                side.c_str(), image.nc(), image.nr(), (process_cpu_seconds() - start) / reps * 1e3,
                reps, found.size());
    return 0;
}
