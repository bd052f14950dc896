// FHOG and detection benchmark, ours against dlib in the same process:
//   - the whole pyramid_down<6> feature pyramid that evaluate_detectors
//     builds for the frontal model (level images made beforehand, extraction
//     only): dlib's serial extract_fhog_features, ours on teams of 1 and 2;
//   - one detection of the default set (dlib's frontal model and every model
//     file of models/) over the image: dlib::evaluate_detectors, ours
//     (velmar::evaluate_face_detectors) on teams of 1 and 2;
//   - the cost of the level-0 bank (dlib's frontal model, faces_large.dat,
//     faces_left.dat, faces_right.dat) as ours runs it on one thread, against
//     dlib's frontal detector alone: processor time of the process, so other
//     work on the machine does not count.
// The variants run interleaved repetition by repetition; the figures are
// medians, the ratios ours / dlib's.
//
//   fhog_bench [PHOTO [MODELS_DIR]]
//
// PHOTO (default: dlib's bald_guys.jpg) is read in grey and resized to
// 640x480, 1920x1080 and 4000x3000.

#include <chrono>
#include <cstdio>
#include <cstdlib>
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
#include "features/filter_kernels.h"
#include "measure.h"

using velmar::face_detector;

namespace {

using image = dlib::array2d<unsigned char>;
using velmar_bench::load_average;
using velmar_bench::median;

// Wall time of one call. The steady clock never steps backwards, so a change of system time cannot
// distort the figure.
double seconds(const std::function<void()>& run)
{
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Adds up the time of all threads: two threads busy for 10 ms each count as 20 ms, so this
// measures work done and not waiting.
double cpu_seconds(const std::function<void()>& run)
{
    const double start = velmar_bench::process_cpu_seconds();
    run();
    return velmar_bench::process_cpu_seconds() - start;
}

// The level images of the feature pyramid that evaluate_detectors builds for
// `d` on `img`.
std::vector<image> pyramid_levels(const image& img, const face_detector& d)
{
    const auto& scanner = d.get_scanner();
    dlib::pyramid_down<6> pyr;
    // The count follows from the image size and the scanner's own limits on layer size and depth.
    // It must be at least 1, since out[0] is filled unconditionally.
    const unsigned long levels = velmar::pyramid_layer_count(
        dlib::get_rect(img), scanner.get_min_pyramid_layer_width(),
        scanner.get_min_pyramid_layer_height(), scanner.get_max_pyramid_levels());
    std::vector<image> out(levels);
    dlib::assign_image(out[0], img);
    // Each level is shrunk from the one before it, so the order matters. pyramid_down<6> keeps
    // five sixths of each side: a width of 640 gives 533, then 444.
    for (unsigned long l = 1; l < levels; ++l)
        pyr(out[l - 1], out[l]);
    return out;
}

// dlib's frontal model followed by the model files `names` of `models`.
std::vector<face_detector> model_set(const std::string& models,
                                     const std::vector<const char*>& names)
{
    std::vector<face_detector> set{dlib::get_frontal_face_detector()};
    for (const char* name : names) {
        // The detector is added empty and then read in place. dlib's deserialize throws when the
        // file cannot be opened or read, so a returned set holds every model asked for, in the
        // order of `names`.
        set.emplace_back();
        dlib::deserialize(models + "/" + name) >> set.back();
    }
    return set;
}

}  // namespace

// Loads the models once, then handles each image size in turn: extraction timings, detection
// timings with a check of the results, and last the processor time of the level-0 bank. The first
// two fill a table row at once; the third is kept for a second table.
int main(int argc, char** argv)
{
    const std::string photo =
        argc > 1 ? argv[1] : std::string(VELMAR_SAMPLES_DIR) + "/bald_guys.jpg";
    const std::string models = argc > 2 ? argv[2] : std::string(VELMAR_MODELS_DIR);
    image source;
    dlib::load_image(source, photo);

    const face_detector frontal = dlib::get_frontal_face_detector();
    // Both sets begin with the frontal model. This one holds six detectors; level0 below leaves
    // out the two small models and holds four.
    const std::vector<face_detector> set =
        model_set(models, {"faces_large.dat", "faces_left.dat", "faces_right.dat",
                           "faces_small.dat", "faces_left_small.dat"});
    const std::vector<face_detector> level0 =
        model_set(models, {"faces_large.dat", "faces_left.dat", "faces_right.dat"});
    const std::vector<face_detector> frontal_alone{frontal};
    // Each weight vector becomes a bank of filters split into separable ones. Their sum indicates
    // how much filtering a set asks for, which helps in reading the cost ratio: the level-0 bank
    // has more filters to run than the frontal model alone.
    unsigned long level0_rank = 0, frontal_rank = 0;
    for (const auto& d : level0)
        for (unsigned long f = 0; f < d.num_detectors(); ++f)
            level0_rank += d.get_scanner().build_fhog_filterbank(d.get_w(f)).num_separable_filters();
    for (unsigned long f = 0; f < frontal.num_detectors(); ++f)
        frontal_rank +=
            frontal.get_scanner().build_fhog_filterbank(frontal.get_w(f)).num_separable_filters();
    // Collected while the first table is being printed and written after it, because a row printed
    // earlier would break that table.
    std::string cost_rows;
    // Cell size and paddings come from the frontal model's scanner, so both extractors do the work
    // that its detection window calls for.
    const int cell_size = static_cast<int>(frontal.get_scanner().get_cell_size());
    const int row_padding = static_cast<int>(frontal.get_scanner().get_fhog_window_height());
    const int col_padding = static_cast<int>(frontal.get_scanner().get_fhog_window_width());

    std::printf("photo %s, cell size %d, paddings %dx%d, %d cores seen by OpenMP, "
                "filter kernels %s\n",
                photo.c_str(), cell_size, row_padding, col_padding, omp_get_num_procs(),
                velmar::best_filter_kernels().name);
    // The policy governs whether idle OpenMP threads spin or sleep, which can change the timings
    // of a team. getenv gives null when it is unset, and null must not reach %s.
    const char* policy = std::getenv("OMP_WAIT_POLICY");
    std::printf("OMP_WAIT_POLICY=%s\n", policy ? policy : "(unset)");
    std::printf("load average at start: %s\n\n", load_average().c_str());
    std::printf("| image | levels | dlib pyramid | ours T=1 | ratio | ours T=2 | ratio | "
                "dlib detect | ours T=1 | ratio | ours T=2 | ratio | hits |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");

    // Larger images get fewer repetitions to bound the running time. The counts are all odd, so
    // each median is a time really measured and not the mean of two.
    struct size { long cols, rows; int extraction_reps, detection_reps, cost_reps; };
    for (const size s : {size{640, 480, 31, 9, 101}, size{1920, 1080, 11, 5, 15}, size{4000, 3000, 5, 3, 5}}) {
        // array2d takes rows before columns, the reverse of the printed WxH. resize_image
        // stretches the photo to fill `img`, whatever its own proportions.
        image img(s.rows, s.cols);
        dlib::resize_image(source, img);
        const std::vector<image> levels = pyramid_levels(img, frontal);

        // One output buffer serves all the extraction variants; its contents are overwritten by
        // each call and never read here.
        velmar::fhog_planes planes;
        std::vector<double> t_dlib, t_one, t_two;
        // The team size is set before the clock starts. It stays in force until the next call, so
        // every variant that depends on it sets its own.
        auto ours = [&](int team) {
            omp_set_num_threads(team);
            return seconds([&] {
                for (const auto& level : levels)
                    velmar::impl_extract_fhog_features(level, planes, cell_size, row_padding,
                                                       col_padding);
            });
        };
        // Taking turns spreads slow changes, such as processor frequency or other load, over all
        // three variants instead of loading them onto one.
        for (int rep = 0; rep < s.extraction_reps; ++rep) {
            t_dlib.push_back(seconds([&] {
                for (const auto& level : levels)
                    dlib::extract_fhog_features(level, planes, cell_size, row_padding, col_padding);
            }));
            t_one.push_back(ours(1));
            t_two.push_back(ours(2));
        }

        std::vector<double> d_dlib, d_one, d_two;
        // `ref` receives dlib's detections and `dets` ours. `same` turns false at the first
        // mismatch and stays so for this image size.
        std::vector<dlib::rect_detection> ref, dets;
        bool same = true;
        auto detect = [&](int team) {
            omp_set_num_threads(team);
            const double t = seconds([&] { velmar::evaluate_face_detectors(set, img, dets); });
            // The comparison is exact, confidence included, and expects the same order. Sizes are
            // compared first because this form of std::equal reads as many elements from `ref` as
            // `dets` has. It runs after the time is taken, so it costs nothing in the figures.
            same = same && dets.size() == ref.size() &&
                   std::equal(dets.begin(), dets.end(), ref.begin(),
                              [](const dlib::rect_detection& a, const dlib::rect_detection& b) {
                                  return a.rect == b.rect && a.weight_index == b.weight_index &&
                                         a.detection_confidence == b.detection_confidence;
                              });
            return t;
        };
        // dlib must go first in each repetition, as both calls of detect compare against the `ref`
        // it fills.
        for (int rep = 0; rep < s.detection_reps; ++rep) {
            d_dlib.push_back(seconds([&] { dlib::evaluate_detectors(set, img, ref); }));
            d_one.push_back(detect(1));
            d_two.push_back(detect(2));
        }

        const double md = median(t_dlib), m1 = median(t_one), m2 = median(t_two);
        const double dd = median(d_dlib), d1 = median(d_one), d2 = median(d_two);
        // A ratio below 1 means ours is faster: 40 ms against dlib's 100 ms prints 0.40. The hits
        // are dlib's count, and a mismatch marks the row without stopping the run.
        std::printf("| %ldx%ld | %zu | %.1f ms | %.1f ms | %.2f | %.1f ms | %.2f | %.0f ms | "
                    "%.0f ms | %.2f | %.0f ms | %.2f | %zu%s |\n",
                    s.cols, s.rows, levels.size(), md * 1e3, m1 * 1e3, m1 / md, m2 * 1e3,
                    m2 / md, dd * 1e3, d1 * 1e3, d1 / dd, d2 * 1e3, d2 / dd, ref.size(),
                    same ? ", same as dlib" : ", DIFFERENT from dlib");
        // Shows each row as soon as it is ready, even when the output goes to a pipe or a file.
        std::fflush(stdout);

        // This part has to follow the printing above, because its first run overwrites `ref` with
        // the hits of the frontal model alone.
        std::vector<double> c_dlib, c_ours;
        for (int rep = 0; rep < s.cost_reps; ++rep) {
            c_dlib.push_back(cpu_seconds([&] { dlib::evaluate_detectors(frontal_alone, img, ref); }));
            // The last detect call left the team at 2. Setting it here, outside the measured call,
            // keeps ours on one thread.
            omp_set_num_threads(1);
            c_ours.push_back(cpu_seconds([&] { velmar::evaluate_face_detectors(level0, img, dets); }));
        }
        char line[256];
        std::snprintf(line, sizeof line, "| %ldx%ld | %.0f ms | %.0f ms | %.2f |\n", s.cols, s.rows,
                      median(c_dlib) * 1e3, median(c_ours) * 1e3, median(c_ours) / median(c_dlib));
        cost_rows += line;
    }
    // The separable filter counts are printed beside the times, so the extra cost can be set
    // against the extra filters.
    std::printf("\nLevel-0 bank, ours on one thread, against dlib's frontal detector alone "
                "(processor time, medians; separable filters: bank %lu, frontal model %lu)\n\n"
                "| image | dlib frontal alone | ours, level-0 bank | ratio |\n|---|---|---|---|\n%s",
                level0_rank, frontal_rank, cost_rows.c_str());
    std::printf("\nload average at end: %s\n", load_average().c_str());
    return 0;
}
