// Measures velmar-find --neural (detection/neural_finder.h) on a dlib image
// dataset file, with "Find small faces" off (the photo as loaded) and on (one
// pyramid_up), beside dlib's own net run the way its example runs it (the
// photo as loaded, threshold 0). Takes evaluate_faces' options (--split,
// --every, --with-label, --split-table, ...); --models names the folder with
// mmod_human_face_detector.dat. With --with-label, only the boxes of those
// labels are faces and every other box is ignored; else every labelled box
// is a face, as evaluate_faces counts them. --dlib-every N runs dlib's net
// on every N-th photo only (default 1), beside --neural on the same photos.
// --pad and --composite-into change the photos as in evaluate_faces.
// Prints one Markdown table.

#include <algorithm>
#include <filesystem>
#include <iomanip>
#include <iostream>

#include <dlib/data_io/image_dataset_metadata.h>

#include "dataset_subset.h"
#include "detection/face_search.h"
#include "detection/neural_finder.h"
#include "detection_tally.h"
#include "evaluate_options.h"
#include "evaluated_photos.h"
#include "face_selection.h"
#include "imageio/load_image.h"
#include "neural/dlib_face_net.h"

namespace {

int run(velmar::evaluate_options options, unsigned long dlib_every)
{
    options.dataset = std::filesystem::absolute(options.dataset).string();
    dlib::image_dataset_metadata::dataset data;
    dlib::image_dataset_metadata::load_image_dataset_metadata(data, options.dataset);
    const std::vector<unsigned long> picked = velmar::pick_evaluated_images(data, options);

    const std::string model = (std::filesystem::path(options.models) / velmar::neural_model_file).string();
    const velmar::face_net net = velmar::load_face_net(model);
    velmar::dlib_face_net dlib_net;
    dlib::deserialize(model) >> dlib_net;

    velmar::face_rule rule;
    rule.labels = options.with_labels;
    struct row { std::string name; velmar::detection_tally tally; };
    const std::string subset = dlib_every > 1 ? ", one photo in " + std::to_string(dlib_every) : "";
    row rows[] = {{"--neural, small off (as loaded)", {}},
                  {"--neural --small (one pyramid_up)", {}},
                  {"dlib's net (as loaded)" + subset, {}},
                  {"--neural, small off" + subset, {}}};
    velmar::evaluated_photos variants(options);
    unsigned long done = 0;
    for (const unsigned long index : picked) {
        velmar::evaluated_photos::photo taken;
        if (!variants.take(data, index, options.dataset, rule, taken))
            continue;
        const auto& image = taken.image;
        const auto& faces = taken.faces;
        const auto& ignored = taken.ignored;
        const bool with_dlib = done % dlib_every == 0;
        for (int small = 0; small < 2; ++small) {
            std::vector<velmar::scored_rect> hits;
            for (const auto& f : velmar::find_faces_neural(net, image, {small == 1, false}, 1))
                hits.emplace_back(f.confidence, f.rect);
            rows[small].tally.add_image(faces, ignored, hits);
            if (small == 0 && with_dlib)
                rows[3].tally.add_image(faces, ignored, hits);
        }
        if (with_dlib) {
            std::vector<velmar::scored_rect> hits;
            const dlib::matrix<dlib::rgb_pixel> copy = dlib::mat(image);
            for (const auto& d : dlib_net(copy))
                hits.emplace_back(d.detection_confidence, d.rect);
            rows[2].tally.add_image(faces, ignored, hits);
        }
        if (++done % 50 == 0)
            std::cerr << "evaluated " << done << " of " << picked.size() << " images" << std::endl;
    }

    std::cout << "## " << std::filesystem::path(options.dataset).filename().string() << ": "
              << picked.size() - variants.not_placed() << " images\n\n"
              << variants.description()
              << "| detector | faces | found | counted hits | precision | recall | AP |\n"
                 "|---|---:|---:|---:|---:|---:|---:|\n"
              << std::fixed << std::setprecision(4);
    for (const auto& r : rows)
        std::cout << "| " << r.name << " | " << r.tally.faces() << " | " << r.tally.found() << " | "
                  << r.tally.counted_hits() << " | " << r.tally.precision() << " | "
                  << r.tally.recall() << " | " << r.tally.average_precision() << " |\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        // --dlib-every N is ours; the rest is evaluate_faces' command line.
        unsigned long dlib_every = 1;
        std::vector<char*> args;
        for (int i = 0; i < argc; ++i) {
            if (std::string(argv[i]) == "--dlib-every" && i + 1 < argc)
                dlib_every = std::max(1ul, std::stoul(argv[++i]));
            else
                args.push_back(argv[i]);
        }
        velmar::evaluate_options options;
        if (!velmar::parse_evaluate_options(static_cast<int>(args.size()), args.data(), options))
            return 2;
        return run(options, dlib_every);
    } catch (const std::exception& e) {
        std::cerr << "evaluate_neural: " << e.what() << "\n";
        return 1;
    }
}
