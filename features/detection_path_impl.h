// Template implementation of evaluate_face_detectors; included by detection_path.h.
#ifndef VELMAR_FEATURES_DETECTION_PATH_IMPL_H
#define VELMAR_FEATURES_DETECTION_PATH_IMPL_H

#include <algorithm>
#include <limits>
#include <utility>

#include <dlib/image_transforms/image_pyramid.h>

namespace velmar {

// The number of levels of the feature pyramid of an image of `image_rect`, as
// dlib's create_fhog_pyramid counts them: keep shrinking by pyramid_down<6>
// while the shrunk level is at least min_width by min_height and fewer than
// max_levels levels exist.
//   ensures: returns at least 1.
inline unsigned long pyramid_level_count(dlib::rectangle image_rect, unsigned long min_width,
                                         unsigned long min_height, unsigned long max_levels)
{
    dlib::pyramid_down<6> pyr;
    unsigned long levels = 0;
    do {
        image_rect = pyr.rect_down(image_rect);
        ++levels;
    } while (image_rect.width() >= min_width && image_rect.height() >= min_height &&
             levels < max_levels);
    return levels;
}

namespace detail {

// The feature pyramid of one image: level 0 is the image itself, each further
// level the previous one shrunk by pyramid_down<6>, pyramid_level_count levels.
template <typename Extractor>
void build_feature_pyramid(const dlib::array2d<unsigned char>& image, const Extractor& extract,
                           dlib::array<fhog_planes>& pyramid, int cell_size,
                           int row_padding, int col_padding, unsigned long min_width,
                           unsigned long min_height, unsigned long max_levels)
{
    dlib::pyramid_down<6> pyr;
    const unsigned long levels =
        pyramid_level_count(dlib::get_rect(image), min_width, min_height, max_levels);

    if (pyramid.max_size() < levels)
        pyramid.set_max_size(levels);
    pyramid.set_size(levels);

    extract(image, pyramid[0], cell_size, row_padding, col_padding);
    dlib::array2d<unsigned char> current, next;
    for (unsigned long level = 1; level < levels; ++level) {
        pyr(level == 1 ? image : current, next);
        extract(next, pyramid[level], cell_size, row_padding, col_padding);
        dlib::swap(current, next);
    }
}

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
    unsigned long min_level_width = std::numeric_limits<unsigned long>::max();
    unsigned long min_level_height = std::numeric_limits<unsigned long>::max();
    unsigned long max_levels = 0;
    bool one_cell_size = true;
    for (const auto& detector : set) {
        const auto& scanner = detector.get_scanner();
        max_filter_width = std::max(max_filter_width, scanner.get_fhog_window_width());
        max_filter_height = std::max(max_filter_height, scanner.get_fhog_window_height());
        max_levels = std::max(max_levels, scanner.get_max_pyramid_levels());
        min_level_width = std::min(min_level_width, scanner.get_min_pyramid_layer_width());
        min_level_height = std::min(min_level_height, scanner.get_min_pyramid_layer_height());
        if (scanner.get_cell_size() != cell_size)
            one_cell_size = false;
    }

    dlib::array<fhog_planes> pyramid;
    if (one_cell_size)
        detail::build_feature_pyramid(image, extract, pyramid, cell_size, max_filter_height,
                                      max_filter_width, min_level_width, min_level_height,
                                      max_levels);

    std::vector<dlib::rect_detection> hits;
    std::vector<std::pair<double, dlib::rectangle>> scored;
    for (unsigned long i = 0; i < set.size(); ++i) {
        const auto& scanner = set[i].get_scanner();
        if (!one_cell_size)
            detail::build_feature_pyramid(image, extract, pyramid, scanner.get_cell_size(),
                                          max_filter_height, max_filter_width, min_level_width,
                                          min_level_height, max_levels);

        const unsigned long box_width = scanner.get_fhog_window_width() - 2 * scanner.get_padding();
        const unsigned long box_height = scanner.get_fhog_window_height() - 2 * scanner.get_padding();
        for (unsigned d = 0; d < set[i].num_detectors(); ++d) {
            const double thresh = set[i].get_processed_w(d).w(scanner.get_num_dimensions());
            // dlib's filter stage: the detector's filters over every level, the
            // hit positions mapped back to image rectangles.
            dlib::impl::detect_from_fhog_pyramid<dlib::pyramid_down<6>>(
                pyramid, scanner.get_feature_extractor(),
                set[i].get_processed_w(d).get_detect_argument(), thresh + adjust_threshold,
                box_height, box_width, cell_size, max_filter_height, max_filter_width, scored);
            for (const auto& s : scored) {
                dlib::rect_detection hit;
                hit.detection_confidence = s.first - thresh;
                hit.weight_index = i;
                hit.rect = s.second;
                hits.push_back(hit);
            }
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
