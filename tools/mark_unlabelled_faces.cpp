// Copies a dlib image dataset file, adding as ignore boxes the faces that
// dlib's CNN face model (run on our engine, neural/) finds in the picked
// photos and that match no box of the file. Training on photos labelled only
// for frontal faces can then leave their unlabelled turned faces out of the
// background. Every image of the input is written, in the same order (so the
// index split is unchanged), with its path made absolute.
//   mark_unlabelled_faces DATASET.xml -o OUT.xml [--models DIR] [--split train] ...

#include <filesystem>
#include <iostream>

#include <dlib/cmd_line_parser.h>
#include <dlib/data_io/image_dataset_metadata.h>
#include <dlib/array2d.h>
#include <dlib/pixel.h>

#include "dataset_subset.h"
#include "detection/face_search.h"
#include "detection/neural_finder.h"
#include "imageio/load_image.h"
#include "subset_options.h"
#include "unlabelled_faces.h"

namespace {

int run(int argc, char** argv)
{
    dlib::command_line_parser parser;
    parser.add_option("h", "Print this help.");
    parser.add_option("help", "Print this help.");
    parser.add_option("o", "Write the dataset with the added ignore boxes to <arg>.", 1);
    parser.add_option("models", "Folder holding mmod_human_face_detector.dat (default: the working directory).", 1);
    parser.add_option("threads", "Threads of the net (default 2).", 1);
    velmar::add_subset_options(parser);
    parser.parse(argc, const_cast<const char**>(argv));
    parser.check_option_arg_range("threads", 1, 64);
    if (parser.option("h") || parser.option("help") || parser.number_of_arguments() != 1 ||
        !parser.option("o")) {
        std::cout << "Usage: mark_unlabelled_faces [options] DATASET.xml -o OUT.xml\n"
                     "Adds the faces dlib's CNN face model finds in the picked photos, and that\n"
                     "overlap no box of the file, as ignore boxes labelled 'unlabelled'.\n\n";
        parser.print_options();
        return 2;
    }
    velmar::subset_rule subset;
    velmar::read_subset_options(parser, subset);
    const std::string dataset = std::filesystem::absolute(parser[0]).string();
    const std::string models = dlib::get_option(parser, "models", std::string("."));
    const int threads = dlib::get_option(parser, "threads", 2);

    dlib::image_dataset_metadata::dataset data;
    dlib::image_dataset_metadata::load_image_dataset_metadata(data, dataset);
    const velmar::face_net net =
        velmar::load_face_net((std::filesystem::path(models) / velmar::neural_model_file).string());

    const std::vector<unsigned long> picked = velmar::pick_images(data, subset);
    unsigned long added = 0, done = 0;
    for (const unsigned long index : picked) {
        auto& image = data.images[index];
        dlib::array2d<dlib::rgb_pixel> photo;
        velmar::load_image(photo, velmar::image_path(dataset, image.filename));
        std::vector<dlib::rectangle> hits;
        for (const auto& f : velmar::find_faces_neural(net, photo, {false, false}, threads))
            hits.push_back(f.rect);
        added += velmar::add_unlabelled_faces(image, hits);
        if (++done % 200 == 0)
            std::cerr << "searched " << done << " of " << picked.size() << " photos" << std::endl;
    }
    for (auto& image : data.images)
        image.filename = velmar::image_path(dataset, image.filename);
    dlib::image_dataset_metadata::save_image_dataset_metadata(data, parser.option("o").argument());
    std::cout << picked.size() << " photos searched, " << added << " unlabelled faces added as ignore boxes\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "mark_unlabelled_faces: " << e.what() << "\n";
        return 1;
    }
}
