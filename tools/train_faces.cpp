// Trains one face_detector (dlib's structural_object_detection_trainer over
// scan_fhog_pyramid<pyramid_down<6>>) on the faces of dlib image dataset files
// and writes it in dlib's serialization. See train_options.cpp (or --help) for
// the options and models/README.md for the commands that made our models.

#include <chrono>
#include <filesystem>
#include <iostream>

#include <dlib/image_io.h>
#include <dlib/image_processing.h>
#include <dlib/image_transforms.h>
#include <dlib/serialize.h>
#include <dlib/svm_threaded.h>

#include "features/face_detector.h"
#include "train_options.h"
#include "training_set.h"

using velmar::face_detector;

namespace {

using scanner_type = dlib::scan_fhog_pyramid<dlib::pyramid_down<6>>;

unsigned long count_boxes(const std::vector<std::vector<dlib::rectangle>>& boxes)
{
    unsigned long n = 0;
    for (const auto& list : boxes)
        n += list.size();
    return n;
}

// The number of separable (row, column) filter pairs the scanner runs for the
// detector's first filter: its cost in the filter stage.
unsigned long separable_rank(const face_detector& detector)
{
    return detector.get_scanner().build_fhog_filterbank(detector.get_w(0)).num_separable_filters();
}

// Writes every `every`-th training image (the first included) as a PNG into
// `folder`, its faces in green and its ignore boxes in yellow, to show what the
// trainer is handed.
void draw_training_images(const velmar::training_set& set, const std::string& folder,
                          unsigned long every)
{
    std::filesystem::create_directories(folder);
    for (std::size_t i = 0; i < set.images.size(); i += every) {
        dlib::array2d<dlib::rgb_pixel> picture;
        dlib::assign_image(picture, set.images[i]);
        for (const auto& r : set.ignored[i])
            dlib::draw_rectangle(picture, r, dlib::rgb_pixel(255, 255, 0), 2);
        for (const auto& r : set.faces[i])
            dlib::draw_rectangle(picture, r, dlib::rgb_pixel(0, 255, 0), 2);
        dlib::save_png(picture, (std::filesystem::path(folder) /
                                 ("training_" + std::to_string(i) + ".png")).string());
    }
}

int run(const velmar::train_options& options)
{
    velmar::preparation prep;
    prep.rule = options.rule;
    prep.upsample = options.upsample;
    prep.flip = options.flip;
    prep.only_with_faces = options.only_with_faces;
    prep.grow_to = options.grow_to;

    velmar::training_set set;
    {
        velmar::preparation main = prep;
        main.composite_into = options.composite_into;
        main.seed = options.seed;
        main.pad_also = options.pad_also;
        main.rotate_max = options.rotate_max;
        velmar::append_dataset(options.dataset, options.subset, main, set);
    }
    for (const auto& file : options.whole_datasets)
        velmar::append_dataset(file, velmar::subset_rule{}, prep, set);
    // Background images: every box ignored, all of each image a negative.
    const auto add_background = [&](const std::string& file, const velmar::subset_rule& subset) {
        velmar::preparation background = prep;
        background.background = true;
        background.only_with_faces = false;
        velmar::append_dataset(file, subset, background, set);
    };
    if (!options.background.empty())
        add_background(options.background, options.background_subset);
    for (const auto& file : options.negatives)
        add_background(file, velmar::subset_rule{});

    scanner_type scanner;
    scanner.set_detection_window_size(options.window, options.window);
    scanner.set_nuclear_norm_regularization_strength(options.nuclear_norm);
    dlib::structural_object_detection_trainer<scanner_type> trainer(scanner);
    trainer.set_num_threads(options.threads);
    trainer.set_c(options.c);
    trainer.set_epsilon(options.epsilon);
    trainer.be_verbose();

    // Boxes no window position can represent would make the trainer throw;
    // they become ignore boxes instead.
    const auto removed = dlib::remove_unobtainable_rectangles(trainer, set.images, set.faces);
    for (std::size_t i = 0; i < removed.size(); ++i)
        set.ignored[i].insert(set.ignored[i].end(), removed[i].begin(), removed[i].end());

    const unsigned long faces = count_boxes(set.faces);
    std::cout << "training images: " << set.images.size() << ", faces: " << faces
              << ", ignore boxes: " << count_boxes(set.ignored)
              << " (of which unobtainable: " << count_boxes(removed) << ")" << std::endl;
    if (!options.draw.empty())
        draw_training_images(set, options.draw, options.draw_every);
    if (faces == 0) {
        std::cerr << "train_faces: no face selected; nothing to train\n";
        return 1;
    }

    const auto start = std::chrono::steady_clock::now();
    face_detector detector = trainer.train(set.images, set.faces, set.ignored);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (options.svd_threshold > 0)
        detector = dlib::threshold_filter_singular_values(detector, options.svd_threshold);

    dlib::serialize(options.output) << detector;
    std::cout << "wrote " << options.output << " (" << detector.num_detectors()
              << " filter of rank " << separable_rank(detector) << ", window "
              << options.window << "x" << options.window
              << ", training " << static_cast<long>(seconds) << " s)" << std::endl;
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        velmar::train_options options;
        if (!velmar::parse_train_options(argc, argv, options))
            return 2;
        return run(options);
    } catch (const std::exception& e) {
        std::cerr << "train_faces: " << e.what() << "\n";
        return 1;
    }
}
