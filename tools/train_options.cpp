/*
 * Turns the trainer's command line into a train_options struct. It declares the options to dlib's
 * parser, checks ranges and combinations, and only then copies values into the struct, so most bad
 * input is refused before a field changes. Options that aren't given leave their field at the
 * value it came with, which makes the struct the place where defaults live. Bad input is reported
 * by exceptions, whereas a request for help or a missing argument prints the usage and returns
 * false. The options that choose the main dataset's images are declared and read by the shared
 * functions of subset_options.h.
 */
#include "train_options.h"

#include <iostream>
#include <stdexcept>

#include <dlib/cmd_line_parser.h>

#include "subset_options.h"

namespace velmar {

namespace {

// The match is exact and case-sensitive, so "Left" is refused. Throwing on an unknown word keeps a
// typing error from quietly training on faces of any turn.
turn_side parse_turn(const std::string& text)
{
    if (text == "any")
        return turn_side::any;
    if (text == "left")
        return turn_side::left;
    if (text == "right")
        return turn_side::right;
    throw std::invalid_argument("unknown turn '" + text + "' (any, left or right)");
}

// The option list comes from the parser itself, so a newly declared option shows up in the help
// without a change here.
void print_usage(const dlib::command_line_parser& parser)
{
    std::cout << "Usage: train_faces [options] DATASET.xml -o MODEL.dat\n"
                 "Trains one HOG face detector (scan_fhog_pyramid<pyramid_down<6>>) on the\n"
                 "faces of a dlib image dataset file. Faces that are not selected become\n"
                 "ignore boxes; boxes the scanner cannot represent are ignored as well.\n\n";
    parser.print_options();
}

}  // namespace

// Returns true once the options are filled in. False means the usage was printed, and main then
// exits with 2, while an exception makes it exit with 1. An exception from the turn or subset
// options can leave the struct partly filled, so it should not be used after one.
bool parse_train_options(int argc, char** argv, train_options& options)
{
    dlib::command_line_parser parser;
    // The last argument of add_option is the number of values an option takes; without it the
    // option is a plain switch. Every option read further down must be declared here, since dlib
    // refuses names it doesn't know.
    parser.add_option("h", "Print this help.");
    parser.add_option("help", "Print this help.");
    parser.add_option("o", "Write the trained detector to <arg>.", 1);
    parser.add_option("also", "Add every image of the dataset file <arg> (no split, no cap); repeatable.", 1);
    parser.add_option("window", "Detection window side in pixels (default 80).", 1);
    parser.add_option("C", "SVM C (default 1).", 1);
    parser.add_option("eps", "Training stops when the risk gap is below <arg> (default 0.05).", 1);
    parser.add_option("threads", "Training threads (default 2).", 1);
    parser.add_option("upsample", "Upsample images and boxes <arg> times with pyramid_up (default 0).", 1);
    parser.add_option("flip", "Add a left-right mirrored copy of every image.");
    parser.add_option("turn", "Select faces turned to the image's 'left', 'right' or 'any' (default any).", 1);
    parser.add_option("turn-bound", "A face is turned when |mouth offset / eye distance| > <arg> (default 0.1).", 1);
    parser.add_option("min-side", "Select boxes whose longer side is at least <arg> px after upsampling.", 1);
    parser.add_option("max-side", "Select boxes whose longer side is at most <arg> px after upsampling.", 1);
    parser.add_option("only-with-faces", "Skip main-dataset images without a selected face.");
    parser.add_option("label", "Select boxes with the label <arg> (instead of by turn); repeatable.", 1);
    parser.add_option("background", "Add the images of the dataset file <arg> with every box ignored (background only), training split.", 1);
    parser.add_option("background-every", "Of the background images, keep every <arg>-th (default 1).", 1);
    parser.add_option("background-max", "Use at most <arg> background images.", 1);
    parser.add_option("negatives", "Add every image of the dataset <arg> as background (its boxes ignored; no split, no cap); repeatable.", 1);
    parser.add_option("composite-into", "Paste each main-dataset image's face (mirrored ones too) into a training photo of dataset <arg>, its faces ignored, and train on that instead.", 1);
    parser.add_option("seed", "Seed of the compositing draws (default 1).", 1);
    parser.add_option("grow-to", "Train each selected face whose longer side (after upsampling) is below <arg> px as a square box of side <arg> about its centre.", 1);
    parser.add_option("pad-also", "With --composite-into, also train on each such photo as it is, padded by reflection with a margin drawn from [<arg>/4, <arg>] px.", 1);
    parser.add_option("rotate-max", "With --composite-into, first turn each face photo about its face by an angle drawn from [-<arg>, <arg>] degrees.", 1);
    parser.add_option("nuclear-norm", "Nuclear-norm regularization strength of the filter (default 0: none); favours filters of low rank.", 1);
    parser.add_option("svd-threshold", "After training, cut the filter's singular values below <arg> (dlib's threshold_filter_singular_values; default 0: keep all).", 1);
    parser.add_option("draw", "Write every training image's picture, faces in green and ignore boxes in yellow, into folder <arg> (one in --draw-every).", 1);
    parser.add_option("draw-every", "With --draw, draw every <arg>-th training image (default 100).", 1);
    // Must come before parse, or the subset options would be rejected as unknown. The matching
    // read_subset_options call is at the end.
    add_subset_options(parser);  // of the main dataset
    parser.parse(argc, const_cast<const char**>(argv));

    // An option that isn't given passes its check. The type of the bounds also decides how the
    // text is read: whole-number bounds refuse a window of 80.5, while the bounds of C and eps
    // accept fractions.
    parser.check_option_arg_range("window", 16, 512);
    parser.check_option_arg_range("C", 1e-6, 1e6);
    parser.check_option_arg_range("eps", 1e-6, 10.0);
    parser.check_option_arg_range("threads", 1, 64);
    parser.check_option_arg_range("upsample", 0, 3);
    parser.check_option_arg_range("turn-bound", 0.0, 10.0);
    parser.check_option_arg_range("background-every", 1, 1000000);
    parser.check_option_arg_range("background-max", 1, 100000000);
    parser.check_option_arg_range("nuclear-norm", 0.0, 1e6);
    parser.check_option_arg_range("svd-threshold", 0.0, 1e6);
    // The lower bound of 1 matters: draw_training_images advances its index by this value, so 0
    // would never leave the first image. With 100 it draws images 0, 100, 200 and so on.
    parser.check_option_arg_range("draw-every", 1, 100000000);
    parser.check_option_arg_range("pad-also", 0, 10000);
    parser.check_option_arg_range("grow-to", 0, 10000);
    parser.check_option_arg_range("rotate-max", 0.0, 45.0);
    // Both options change only how faces are composited, so without a target dataset they are
    // refused rather than silently ignored.
    if (parser.option("pad-also") && !parser.option("composite-into"))
        throw std::invalid_argument("--pad-also needs --composite-into");
    if (parser.option("rotate-max") && !parser.option("composite-into"))
        throw std::invalid_argument("--rotate-max needs --composite-into");

    // Exactly one dataset file and an output are required. This test follows the range checks, so
    // a value out of range is reported as an error even when help is asked for too.
    if (parser.option("h") || parser.option("help") || parser.number_of_arguments() != 1 ||
        !parser.option("o")) {
        print_usage(parser);
        return false;
    }

    options.dataset = parser[0];
    options.output = parser.option("o").argument();
    // In argument(0, i) the first number picks the value within one use of the option and the
    // second picks the use. With --also a.xml --also b.xml, i = 0 gives a.xml and i = 1 gives
    // b.xml, so the files keep their command-line order.
    for (unsigned long i = 0; i < parser.option("also").count(); ++i)
        options.whole_datasets.push_back(parser.option("also").argument(0, i));
    // Passing the field as its own fallback keeps the struct's default when the option is missing.
    // A default changed in the struct must also be changed in the help text above, which repeats
    // the number.
    options.window = dlib::get_option(parser, "window", options.window);
    options.c = dlib::get_option(parser, "C", options.c);
    options.epsilon = dlib::get_option(parser, "eps", options.epsilon);
    options.threads = dlib::get_option(parser, "threads", options.threads);
    options.upsample = dlib::get_option(parser, "upsample", options.upsample);
    options.flip = parser.option("flip");
    options.only_with_faces = parser.option("only-with-faces");
    // The fallback "any" goes through parse_turn as well, so the side is set on every successful
    // parse, whatever the struct held before.
    options.rule.side = parse_turn(dlib::get_option(parser, "turn", std::string("any")));
    options.rule.turn_bound = dlib::get_option(parser, "turn-bound", options.rule.turn_bound);
    options.rule.min_side = dlib::get_option(parser, "min-side", options.rule.min_side);
    options.rule.max_side = dlib::get_option(parser, "max-side", options.rule.max_side);
    for (unsigned long i = 0; i < parser.option("label").count(); ++i)
        options.rule.labels.push_back(parser.option("label").argument(0, i));
    // The thinning and the cap belong to this one dataset, so they are read only when it is given.
    // An empty background name is what tells the trainer to add none.
    if (parser.option("background")) {
        options.background = parser.option("background").argument();
        // Fixed to the training part, with no option to change it, so that held-out photos of the
        // background dataset don't become training negatives.
        options.background_subset.split = split_part::training;
        options.background_subset.every =
            dlib::get_option(parser, "background-every", options.background_subset.every);
        options.background_subset.max_images =
            dlib::get_option(parser, "background-max", options.background_subset.max_images);
    }
    // Unlike the single background file, these are added whole: the trainer pairs each with a
    // default subset_rule, so the limits above don't apply to them.
    for (unsigned long i = 0; i < parser.option("negatives").count(); ++i)
        options.negatives.push_back(parser.option("negatives").argument(0, i));
    // Stays empty when not given. The earlier checks ensure that the padding and rotation read
    // below are only ever set by the user together with a target dataset.
    options.composite_into = dlib::get_option(parser, "composite-into", std::string());
    options.seed = dlib::get_option(parser, "seed", options.seed);
    options.pad_also = dlib::get_option(parser, "pad-also", options.pad_also);
    options.grow_to = dlib::get_option(parser, "grow-to", options.grow_to);
    options.rotate_max = dlib::get_option(parser, "rotate-max", options.rotate_max);
    options.nuclear_norm = dlib::get_option(parser, "nuclear-norm", options.nuclear_norm);
    options.svd_threshold = dlib::get_option(parser, "svd-threshold", options.svd_threshold);
    options.draw = dlib::get_option(parser, "draw", std::string());
    options.draw_every = dlib::get_option(parser, "draw-every", options.draw_every);
    // Checks and reads the main dataset's split, step and cap, and can still throw at this point.
    // The background's subset is a separate field and is not affected.
    read_subset_options(parser, options.subset);
    return true;
}

}  // namespace velmar
