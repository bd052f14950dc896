// One side of the level-0 cost comparison, alone in its process, so that a
// profiler sees where its time goes: dlib's frontal detector alone
// (dlib::evaluate_detectors) or the level-0 bank as ours runs it on one
// thread (velmar::evaluate_face_detectors), searched `reps` times over the
// sample photo resized to WIDTH x (WIDTH * 3 / 4).
//   bank_profile dlib|ours [WIDTH [REPS [MODELS_DIR]]]
//   e.g. perf record -g build/bench/bank_profile ours 640 120 && perf report --no-children
// Prints the mean processor time of one search.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <omp.h>

#include <dlib/image_io.h>
#include <dlib/image_processing/frontal_face_detector.h>
#include <dlib/image_transforms/interpolation.h>

#include "features/detection_path.h"

namespace {

double cpu_seconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + 1e-9 * t.tv_nsec;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string side = argc > 1 ? argv[1] : "";
    if (side != "dlib" && side != "ours") {
        std::fprintf(stderr, "usage: bank_profile dlib|ours [WIDTH [REPS [MODELS_DIR]]]\n");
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
    if (side == "ours") {
        for (const char* name : {"faces_large.dat", "faces_left.dat", "faces_right.dat"}) {
            set.emplace_back();
            dlib::deserialize(models + "/" + name) >> set.back();
        }
    }
    omp_set_num_threads(1);
    std::vector<dlib::rect_detection> found;
    const double start = cpu_seconds();
    for (int rep = 0; rep < reps; ++rep) {
        if (side == "dlib")
            dlib::evaluate_detectors(set, image, found);
        else
            velmar::evaluate_face_detectors(set, image, found);
    }
    std::printf("%s, %ldx%ld: %.1f ms of processor time per search (%d searches, %zu faces)\n",
                side.c_str(), image.nc(), image.nr(), (cpu_seconds() - start) / reps * 1e3, reps,
                found.size());
    return 0;
}
