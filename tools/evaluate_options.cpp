/*
 * Turns the command line into an evaluate_options and picks the dataset images to measure.
 * parse_evaluate_options declares the options, parses argv, then copies and checks the values. The
 * caller hands the filled options, with the loaded dataset, to pick_evaluated_images, which
 * applies the subset choice and the wanted labels. Both evaluate_faces and evaluate_neural call
 * the two in that order.
 */
#include "evaluate_options.h"

#include <iostream>
#include <stdexcept>

#include <dlib/cmd_line_parser.h>

#include "subset_options.h"

namespace velmar {

// Returns false once the usage text is printed, which the callers turn into exit code 2. A value
// out of range throws instead, and options may then be partly filled.
bool parse_evaluate_options(int argc, char** argv, evaluate_options& options)
{
    dlib::command_line_parser parser;
    parser.add_option("h", "Print this help.");
    parser.add_option("help", "Print this help.");
    // Has to come before parse, which rejects undeclared options; read_subset_options below reads
    // the values back.
    add_subset_options(parser);
    parser.add_option("models", "Folder holding the five model files (default: the working directory).", 1);
    parser.add_option("no-very-small", "Skip level 2 (the \"Find very small faces\" setting).");
    parser.add_option("lists", "Write the missed faces and false detections to file <arg> instead of standard output.", 1);
    parser.add_option("no-lists", "Do not write the missed faces and false detections.");
    parser.add_option("no-singles", "Do not run each detector alone (the pipeline tables only).");
    parser.add_option("with-label", "Only images with a box labelled <arg>; repeatable.", 1);
    parser.add_option("turned", "Also report recall on the faces turned to the image's left, its right and either way (estimate_turn beyond 0.1; faces without eye and mouth points are not counted).");
    parser.add_option("pad", "Pad every photo by <arg> pixels of replicated edge pixels before searching it.", 1);
    parser.add_option("composite-into", "Paste the face of every photo into a held-out photo of dataset <arg> (its faces ignored) and search that instead.", 1);
    parser.add_option("seed", "Seed of the compositing draws (default 1).", 1);
    parser.add_option("draw", "Write one PNG per photo into folder <arg>: labelled faces green, found faces red.", 1);
    parser.add_option("montage", "Write into folder <arg> one PNG per model of its strongest false hits (small on), strongest first.", 1);
    parser.add_option("montage-count", "Crops per montage (default 32).", 1);
    parser.parse(argc, const_cast<const char**>(argv));

    // Exactly one positional argument is accepted, the dataset, so none or two print the help just
    // as -h does.
    if (parser.option("h") || parser.option("help") || parser.number_of_arguments() != 1) {
        std::cout << "Usage: evaluate_faces [options] DATASET.xml\n"
                     "Precision, recall and average precision of the built-in frontal model, of\n"
                     "each model file alone and of the full detection pipeline, as Markdown.\n\n";
        parser.print_options();
        return false;
    }
    options.dataset = parser[0];
    // The option's current value serves as the default, so what the caller passed in stays when
    // --models is absent.
    options.models = dlib::get_option(parser, "models", options.models);
    // Empty stands for not given: evaluate_faces then prints the lists to standard output, and
    // draws no photos or montages.
    options.lists = dlib::get_option(parser, "lists", std::string());
    options.draw = dlib::get_option(parser, "draw", std::string());
    options.montage = dlib::get_option(parser, "montage", std::string());
    options.montage_count = dlib::get_option(parser, "montage-count", options.montage_count);
    // Checked even without --montage, so --montage-count 0 alone stops the run.
    if (options.montage_count == 0 || options.montage_count > 1000)
        throw std::invalid_argument("--montage-count takes a number from 1 to 1000");
    options.with_lists = !parser.option("no-lists");
    options.singles = !parser.option("no-singles");
    options.very_small = !parser.option("no-very-small");
    // count() is the number of times the option was given; argument(0, i) is the single value of
    // its i-th use.
    for (unsigned long i = 0; i < parser.option("with-label").count(); ++i)
        options.with_labels.push_back(parser.option("with-label").argument(0, i));
    options.turned = parser.option("turned");
    options.pad = dlib::get_option(parser, "pad", options.pad);
    if (options.pad < 0)
        throw std::invalid_argument("--pad takes a number of pixels, 0 or more");
    options.composite_into = dlib::get_option(parser, "composite-into", std::string());
    options.seed = dlib::get_option(parser, "seed", options.seed);
    // Only a positive pad conflicts: --pad 0 with --composite-into passes, --pad 40 with it
    // throws.
    if (options.pad > 0 && !options.composite_into.empty())
        throw std::invalid_argument("--pad and --composite-into exclude each other");
    read_subset_options(parser, options.subset);
    return true;
}

std::vector<unsigned long> pick_evaluated_images(const dlib::image_dataset_metadata::dataset& data,
                                                 const evaluate_options& options)
{
    // One box with one of the labels is enough, and boxes marked ignore count too.
    const auto has_wanted_label = [&](const dlib::image_dataset_metadata::image& image) {
        for (const auto& box : image.boxes)
            for (const auto& label : options.with_labels)
                if (box.label == label)
                    return true;
        return false;
    };
    // With no labels the predicate would reject every image, so it is left out.
    return options.with_labels.empty() ? pick_images(data, options.subset)
                                       : pick_images(data, options.subset, has_wanted_label);
}

}  // namespace velmar
