#ifndef VELMAR_FEATURES_DETECTION_PATH_H
#define VELMAR_FEATURES_DETECTION_PATH_H

#include <vector>

#include <dlib/array2d.h>
#include <dlib/image_processing/object_detector.h>

#include "face_detector.h"
#include "fhog.h"
#include "filter_stage.h"

namespace velmar {

// The feature extractor of our detection path: impl_extract_fhog_features,
// with dlib's convention of 31 empty planes for an image that is too small.
struct fhog_extractor {
    void operator()(const dlib::array2d<unsigned char>& image, fhog_planes& planes,
                    int cell_size, int row_padding, int col_padding) const;
};

// Runs a whole detector set over `image` with the result of dlib's
// evaluate_detectors, but with its feature pyramid built by `extract` and
// scored by our filter stage, pyramid layer by pyramid layer:
//   - the layers of dlib's pyramid_down<6> pyramid, each layer's features
//     (one set for the detectors when they share a cell size, one per
//     detector otherwise) scored by every weight vector before the next layer
//     is made, so only one layer's features exist at a time;
//   - every filter's saliency bit for bit as dlib's filter stage computes it,
//     hits kept where score >= threshold + adjust_threshold;
//   - dets: one entry per hit left by dlib's per-detector non-maximum
//     suppression, weight_index = the detector's position in `set`,
//     detection_confidence = score - threshold; for a set of more than one
//     detector in descending confidence.
//   requires: extract has the signature of fhog_extractor::operator().
//   ensures:  dets is replaced; an empty set gives an empty dets.
template <typename Extractor = fhog_extractor>
void evaluate_face_detectors(const std::vector<face_detector>& set,
                             const dlib::array2d<unsigned char>& image,
                             std::vector<dlib::rect_detection>& dets,
                             double adjust_threshold = 0.0,
                             const Extractor& extract = Extractor());

}  // namespace velmar

#include "detection_path_impl.h"

#endif
