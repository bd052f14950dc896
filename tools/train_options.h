#ifndef VELMAR_TOOLS_TRAIN_OPTIONS_H
#define VELMAR_TOOLS_TRAIN_OPTIONS_H

#include <string>
#include <vector>

#include "dataset_subset.h"
#include "face_selection.h"

namespace velmar {

// Everything a training run is told on its command line.
struct train_options {
    std::string dataset;                      // the main dataset file
    std::vector<std::string> whole_datasets;  // further files, used whole
    std::string background;                   // dataset whose images serve as background only
    subset_rule background_subset;
    std::vector<std::string> negatives;       // further background datasets, used whole
    std::string output;                       // the model file to write
    unsigned long window = 80;                // square detection window, pixels
    double c = 1.0;
    double epsilon = 0.05;
    unsigned long threads = 2;
    unsigned upsample = 0;       // pyramid_up steps applied to images and boxes
    bool flip = false;           // add a left-right mirrored copy of every image
    bool only_with_faces = false;  // skip images without a selected face
    std::string composite_into;  // paste each face into a training photo of this dataset
    unsigned long seed = 1;      // of the compositing draws
    long pad_also = 0;           // with composite_into, also add each photo padded by reflection (max margin)
    double rotate_max = 0;       // with composite_into, turn each face photo by up to this many degrees
    long grow_to = 0;            // train selected faces smaller than this as boxes of this side
    double nuclear_norm = 0;     // nuclear-norm regularization strength (0 = none)
    double svd_threshold = 0;    // cut singular values of the filters below this (0 = keep all)
    std::string draw;            // folder for drawn training images ("" = none)
    unsigned long draw_every = 100;  // draw every this many-th training image
    face_rule rule;
    subset_rule subset;
};

// Parses the trainer's command line into `options`.
//   ensures: returns false after printing the usage when -h/--help is given or
//            no dataset or output is named; returns true with `options` filled
//            otherwise.
//   throws:  std::exception with a readable text for a malformed option.
bool parse_train_options(int argc, char** argv, train_options& options);

}  // namespace velmar

#endif
