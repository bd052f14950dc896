#ifndef VELMAR_TOOLS_EVALUATE_OPTIONS_H
#define VELMAR_TOOLS_EVALUATE_OPTIONS_H

#include <string>
#include <vector>

#include "dataset_subset.h"

namespace velmar {

// Everything an evaluation run is told on its command line.
struct evaluate_options {
    std::string dataset;      // the dataset file
    std::string models = ".";  // folder of the five model files
    std::string lists;        // where to write the missed and false lists ("" = stdout)
    std::string draw;         // folder for one drawn image per photo ("" = none)
    std::string montage;      // folder for the montages of the strongest false hits ("" = none)
    unsigned long montage_count = 32;  // crops per montage
    bool with_lists = true;
    bool singles = true;      // also run each detector alone
    bool very_small = true;   // also run level 2 (the "Find very small faces" setting)
    std::vector<std::string> with_labels;  // only images with a box of one of these labels
    bool turned = false;           // also report recall on the faces turned to each side
    long pad = 0;                  // pixels of replicated edge around every photo
    std::string composite_into;    // paste each photo's face into this dataset's held-out photos
    unsigned long seed = 1;        // of the compositing draws
    subset_rule subset;
};

// Parses the evaluator's command line into `options`.
//   ensures: returns false after printing the usage when -h/--help is given or
//            no dataset is named; returns true with `options` filled otherwise.
//   throws:  std::exception with a readable text for a malformed option.
bool parse_evaluate_options(int argc, char** argv, evaluate_options& options);

// The images of `data` an evaluation runs on: those of options.subset and,
// when options.with_labels is not empty, only those with a box of one of
// those labels (indices into data.images, in file order).
std::vector<unsigned long> pick_evaluated_images(const dlib::image_dataset_metadata::dataset& data,
                                                 const evaluate_options& options);

}  // namespace velmar

#endif
