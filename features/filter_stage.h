// The filter stage of the detection path: every weight vector of a detector
// set as filters over one pyramid layer's 31 feature planes, scored the way dlib's
// apply_filters_to_fhog scores them (the same choice between the separable
// and the full filters, the same operations in the same order, so the same
// saliency bits), all filters of the set in one pass over the layer, split
// over the thread team.
#ifndef VELMAR_FEATURES_FILTER_STAGE_H
#define VELMAR_FEATURES_FILTER_STAGE_H

#include <vector>

#include <dlib/geometry/rectangle.h>

#include "face_detector.h"
#include "fhog.h"
#include "filter_kernels.h"

namespace velmar {

using fhog_filterbank = face_detector::image_scanner_type::fhog_filterbank;

// One weight vector of a detector as filters over the 31 feature planes.
struct plane_filters {
    long height = 0, width = 0;  // filter size in cells
    bool separable = true;
    // Separable: the rank-one terms (column filter of `height`, row filter of
    // `width` taps) of the planes in plane order, the first one storing and
    // the others adding into the saliency.
    struct term {
        int plane = 0;
        std::vector<float> row, column;
    };
    std::vector<term> terms;
    // Otherwise: one height x width filter per plane, row-major.
    std::vector<std::vector<float>> full;
};

// ensures: separable exactly when dlib's filter stage uses the separable
//          filters (no more rank-one terms than 31 * min(height, width) / 3).
plane_filters make_plane_filters(const fhog_filterbank& bank);

// The region of a saliency image of a layer of plane_rows x plane_cols where
// dlib looks for hits; empty when there is none.
dlib::rectangle scored_area(const plane_filters& filters, long plane_rows, long plane_cols);

// The saliency image of `filters` over `planes`, row-major, as many entries
// as a plane; 0 outside scored_area.
std::vector<float> saliency_image(const plane_filters& filters, const fhog_planes& planes,
                                  const filter_kernels& kernels = best_filter_kernels());

// A position of the layer where a filter's saliency reaches its threshold.
struct filter_hit {
    long row = 0, col = 0;
    float score = 0;
};

// For every filter k, the positions in scored_area where its saliency is at
// least thresholds[k], in row-major order. The filters and their row blocks
// are shared out over the current OpenMP team; the result does not depend on
// the team's size.
//   requires: thresholds.size() == filters.size(); planes has 31 planes of one size.
std::vector<std::vector<filter_hit>> find_filter_hits(
    const std::vector<plane_filters>& filters, const std::vector<double>& thresholds,
    const fhog_planes& planes, const filter_kernels& kernels = best_filter_kernels());

}  // namespace velmar

#endif
