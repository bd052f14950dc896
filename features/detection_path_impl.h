// Template implementation of evaluate_face_detectors; included by detection_path.h.
#ifndef VELMAR_FEATURES_DETECTION_PATH_IMPL_H
#define VELMAR_FEATURES_DETECTION_PATH_IMPL_H

#include <algorithm>
#include <limits>
#include <utility>

#include <dlib/image_transforms/image_pyramid.h>

#include "level_resize.h"

namespace velmar {

// The number of layers of the feature pyramid of an image of `image_rect`, as
// dlib's create_fhog_pyramid counts them: keep shrinking by pyramid_down<6>
// while the shrunk layer is at least min_width by min_height and fewer than
// max_layers layers exist.
//   ensures: returns at least 1.
inline unsigned long pyramid_layer_count(dlib::rectangle image_rect, unsigned long min_width,
                                         unsigned long min_height, unsigned long max_layers)
{
    dlib::pyramid_down<6> pyr;
    unsigned long layers = 0;
    do {
        image_rect = pyr.rect_down(image_rect);
        ++layers;
    } while (image_rect.width() >= min_width && image_rect.height() >= min_height &&
             layers < max_layers);
    return layers;
}

namespace detail {

// True when `det` overlaps an already kept hit of the same detector.
inline bool overlaps_kept_hit(const dlib::test_box_overlap& overlaps,
                              const std::vector<dlib::rect_detection>& kept,
                              const dlib::rect_detection& det)
{
    for (const auto& k : kept)
        if (k.weight_index == det.weight_index && overlaps(k.rect, det.rect))
            return true;
    return false;
}

// The filters that run on one feature pyramid: the weight vectors of the
// detectors sharing its cell size.
struct pyramid_group {
    int cell_size = 0;
    std::vector<plane_filters> filters;
    std::vector<double> thresholds;   // score needed for a hit, per filter
    std::vector<unsigned long> slot;  // per filter: its entry in the scored lists
};

}  // namespace detail

template <typename Extractor>
void evaluate_face_detectors(const std::vector<face_detector>& set,
                             const dlib::array2d<unsigned char>& image,
                             std::vector<dlib::rect_detection>& dets,
                             double adjust_threshold, const Extractor& extract)
{
    dets.clear();
    if (set.empty())
        return;

    const unsigned long cell_size = set[0].get_scanner().get_cell_size();
    unsigned long max_filter_width = 0;
    unsigned long max_filter_height = 0;
    unsigned long min_layer_width = std::numeric_limits<unsigned long>::max();
    unsigned long min_layer_height = std::numeric_limits<unsigned long>::max();
    unsigned long max_layers = 0;
    bool one_cell_size = true;
    for (const auto& detector : set) {
        const auto& scanner = detector.get_scanner();
        max_filter_width = std::max(max_filter_width, scanner.get_fhog_window_width());
        max_filter_height = std::max(max_filter_height, scanner.get_fhog_window_height());
        max_layers = std::max(max_layers, scanner.get_max_pyramid_levels());
        min_layer_width = std::min(min_layer_width, scanner.get_min_pyramid_layer_width());
        min_layer_height = std::min(min_layer_height, scanner.get_min_pyramid_layer_height());
        if (scanner.get_cell_size() != cell_size)
            one_cell_size = false;
    }

    // One scored list per weight vector, in set order; one pyramid for the
    // whole set when it shares a cell size, else one per detector.
    struct weight_vector {
        unsigned long detector;
        double threshold;
        unsigned long box_width, box_height;
    };
    std::vector<weight_vector> vectors;
    std::vector<detail::pyramid_group> groups;
    for (unsigned long i = 0; i < set.size(); ++i) {
        const auto& scanner = set[i].get_scanner();
        if (groups.empty() || !one_cell_size) {
            groups.emplace_back();
            groups.back().cell_size = static_cast<int>(scanner.get_cell_size());
        }
        for (unsigned d = 0; d < set[i].num_detectors(); ++d) {
            const double thresh = set[i].get_processed_w(d).w(scanner.get_num_dimensions());
            vectors.push_back({i, thresh,
                               scanner.get_fhog_window_width() - 2 * scanner.get_padding(),
                               scanner.get_fhog_window_height() - 2 * scanner.get_padding()});
            groups.back().filters.push_back(
                make_plane_filters(set[i].get_processed_w(d).get_detect_argument()));
            groups.back().thresholds.push_back(thresh + adjust_threshold);
            groups.back().slot.push_back(vectors.size() - 1);
        }
    }

    // Layer by layer: each layer's features are scored by every filter
    // before the next layer is made, so one layer's planes are alive at a time.
    const dlib::default_fhog_feature_extractor mapping;
    dlib::pyramid_down<6> pyr;
    const unsigned long layers =
        pyramid_layer_count(dlib::get_rect(image), min_layer_width, min_layer_height, max_layers);
    std::vector<std::vector<std::pair<double, dlib::rectangle>>> scored(vectors.size());
    dlib::array2d<unsigned char> current, next;
    fhog_planes planes;
    for (unsigned long layer = 0; layer < layers; ++layer) {
        if (layer > 0) {
            planes.clear();  // before the next layer image is made, not after
            pyramid_down6(layer == 1 ? image : current, next);  // dlib's pyr() overruns wide rows
            dlib::swap(current, next);
            next.clear();
        }
        const dlib::array2d<unsigned char>& layer_image = layer == 0 ? image : current;
        for (const auto& group : groups) {
            extract(layer_image, planes, group.cell_size, static_cast<int>(max_filter_height),
                    static_cast<int>(max_filter_width));
            const auto hits = find_filter_hits(group.filters, group.thresholds, planes);
            for (unsigned long k = 0; k < hits.size(); ++k) {
                const weight_vector& v = vectors[group.slot[k]];
                for (const auto& hit : hits[k]) {
                    // Positions map back with the set's first cell size, as in dlib.
                    dlib::rectangle rect = mapping.feats_to_image(
                        dlib::centered_rect(dlib::point(hit.col, hit.row), v.box_width,
                                            v.box_height),
                        static_cast<int>(cell_size), static_cast<int>(max_filter_height),
                        static_cast<int>(max_filter_width));
                    scored[group.slot[k]].emplace_back(hit.score, pyr.rect_up(rect, layer));
                }
            }
        }
    }
    planes.clear();

    std::vector<dlib::rect_detection> hits;
    for (unsigned long k = 0; k < vectors.size(); ++k) {
        std::sort(scored[k].rbegin(), scored[k].rend(), dlib::impl::compare_pair_rect);
        for (const auto& s : scored[k]) {
            dlib::rect_detection hit;
            hit.detection_confidence = s.first - vectors[k].threshold;
            hit.weight_index = vectors[k].detector;
            hit.rect = s.second;
            hits.push_back(hit);
        }
    }

    if (set.size() > 1)
        std::sort(hits.rbegin(), hits.rend());
    for (const auto& hit : hits) {
        if (!detail::overlaps_kept_hit(set[hit.weight_index].get_overlap_tester(), dets, hit))
            dets.push_back(hit);
    }
}

}  // namespace velmar

#endif
