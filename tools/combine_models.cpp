// Packs several trained face detectors into one model file: one face_detector
// whose filters are those of all the inputs, in argument order (dlib's
// object_detector combining constructor). All inputs must share the scanner
// configuration (detection window, cell size, padding). --raise T adds T to
// every filter's threshold, so each reports only hits it scores T higher.
// --svd-threshold T first cuts the singular values of each filter plane
// below T times the plane's largest (dlib's threshold_filter_singular_values), making its filters
// cheaper to run. Prints each filter's separable rank (the number of row and
// column filter pairs the filter stage runs for it). --silent writes instead
// one filter of zero weights whose threshold no score reaches (rank 0, so the
// filter stage has nothing to run for it): a place in a detector set that
// must cost nothing and find nothing. --average writes instead one filter, the
// mean of all the input filters (weights and threshold, after any cut and
// raise), for filters of one recipe trained on different draws.

#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <dlib/image_processing.h>
#include <dlib/serialize.h>

#include "features/face_detector.h"

using velmar::face_detector;

int main(int argc, char** argv)
{
    std::string output;
    double raise = 0, svd_threshold = 0;
    bool silent = false, average = false;
    std::vector<std::string> inputs;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-o" && i + 1 < argc)
            output = argv[++i];
        else if (arg == "--silent")
            silent = true;
        else if (arg == "--average")
            average = true;
        else if ((arg == "--raise" || arg == "--svd-threshold") && i + 1 < argc) {
            // A malformed number is a usage error, not a crash.
            char* end = nullptr;
            const double value = std::strtod(argv[++i], &end);
            if (end == argv[i] || *end != '\0' || (arg == "--svd-threshold" && value < 0)) {
                std::cerr << "combine_models: " << arg << " takes a number, not '" << argv[i] << "'\n";
                return 2;
            }
            (arg == "--raise" ? raise : svd_threshold) = value;
        }
        else
            inputs.push_back(arg);
    }
    if (output.empty() || inputs.empty() || (silent && average)) {
        std::cerr << "Usage: combine_models [--raise T] [--svd-threshold T] [--silent | --average] -o OUT.dat MODEL.dat [MODEL.dat ...]\n";
        return 2;
    }
    try {
        std::vector<face_detector> detectors(inputs.size());
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            dlib::deserialize(inputs[i]) >> detectors[i];
            // dlib's function cuts one filter of a detector at a time.
            for (unsigned long f = 0; svd_threshold > 0 && f < detectors[i].num_detectors(); ++f)
                detectors[i] = dlib::threshold_filter_singular_values(detectors[i], svd_threshold, f);
            const auto& first = detectors[0].get_scanner();
            const auto& scanner = detectors[i].get_scanner();
            if (scanner.get_detection_window_width() != first.get_detection_window_width() ||
                scanner.get_detection_window_height() != first.get_detection_window_height() ||
                scanner.get_cell_size() != first.get_cell_size() ||
                scanner.get_padding() != first.get_padding())
                throw std::runtime_error(inputs[i] + ": scanner configuration differs from " +
                                         inputs[0]);
        }
        // The threshold is the last element of each filter's weight vector.
        std::vector<face_detector::feature_vector_type> weights;
        for (const auto& detector : detectors)
            for (unsigned long f = 0; f < detector.num_detectors(); ++f) {
                weights.push_back(detector.get_w(f));
                weights.back()(weights.back().size() - 1) += raise;
            }
        if (average) {
            face_detector::feature_vector_type mean = weights[0];
            for (std::size_t f = 1; f < weights.size(); ++f)
                mean += weights[f];
            mean /= static_cast<double>(weights.size());
            weights.assign(1, mean);
        }
        if (silent) {
            // Scores of a zero filter are 0, so a threshold of 1e6 is never cleared.
            weights.assign(1, face_detector::feature_vector_type(weights[0].size()));
            weights[0] = 0;
            weights[0](weights[0].size() - 1) = 1e6;
        }
        const face_detector combined(detectors[0].get_scanner(), detectors[0].get_overlap_tester(),
                                     weights);
        dlib::serialize(output) << combined;
        std::cout << "wrote " << output << " (" << combined.num_detectors() << " filters, separable ranks";
        for (unsigned long f = 0; f < combined.num_detectors(); ++f)
            std::cout << " " << combined.get_scanner().build_fhog_filterbank(combined.get_w(f)).num_separable_filters();
        std::cout << ")\n";
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "combine_models: " << e.what() << "\n";
        return 1;
    }
}
