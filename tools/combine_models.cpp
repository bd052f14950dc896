// Packs several trained face detectors into one model file: one face_detector
// whose filters are those of all the inputs, in argument order (dlib's
// object_detector combining constructor). All inputs must share the scanner
// configuration (detection window, cell size, padding). --raise T adds T to
// every filter's threshold, so each reports only hits it scores T higher.

#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <dlib/serialize.h>

#include "features/face_detector.h"

using velmar::face_detector;

int main(int argc, char** argv)
{
    std::string output;
    double raise = 0;
    std::vector<std::string> inputs;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-o" && i + 1 < argc)
            output = argv[++i];
        else if (arg == "--raise" && i + 1 < argc) {
            // A malformed number is a usage error, not a crash.
            char* end = nullptr;
            raise = std::strtod(argv[++i], &end);
            if (end == argv[i] || *end != '\0') {
                std::cerr << "combine_models: --raise takes a number, not '" << argv[i] << "'\n";
                return 2;
            }
        }
        else
            inputs.push_back(arg);
    }
    if (output.empty() || inputs.empty()) {
        std::cerr << "Usage: combine_models [--raise T] -o OUT.dat MODEL.dat [MODEL.dat ...]\n";
        return 2;
    }
    try {
        std::vector<face_detector> detectors(inputs.size());
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            dlib::deserialize(inputs[i]) >> detectors[i];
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
        const face_detector combined(detectors[0].get_scanner(), detectors[0].get_overlap_tester(),
                                     weights);
        dlib::serialize(output) << combined;
        std::cout << "wrote " << output << " (" << combined.num_detectors() << " filters)\n";
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "combine_models: " << e.what() << "\n";
        return 1;
    }
}
