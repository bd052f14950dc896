/*
 * Turns a grid of scores into a short list of boxes in two passes: one collects a candidate for
 * each score above the threshold, the other walks them from best to worst and drops overlaps.
 */
#include "mmod_decode.h"

#include <algorithm>

#include <dlib/image_transforms/image_pyramid.h>

namespace velmar {

namespace {

struct candidate {
    dlib::rectangle rect;
    double confidence;
    bool operator<(const candidate& other) const { return confidence < other.confidence; }
};

}  // namespace

std::vector<dlib::mmod_rect> decode_detections(const face_net& net, const net_scores& scores,
                                               double threshold)
{
    std::vector<candidate> candidates;
    for (long r = 0; r < scores.rows; ++r)
        for (long c = 0; c < scores.cols; ++c) {
            const double score = scores.scores[static_cast<std::size_t>(r * scores.cols + c)];
            // Written as a negation so that a NaN score is skipped too.
            if (!(score > threshold))
                continue;
            // dlib points are (x, y), so the column goes first.
            const dlib::dpoint p = output_to_input(net, dlib::dpoint(c, r));
            dlib::drectangle rect = dlib::centered_drect(p, net.window_width, net.window_height);
            rect = dlib::tiled_pyramid_to_image<dlib::pyramid_down<6>>(scores.tiles, rect);
            candidates.push_back({rect, score});
        }
    // The same sort as loss_mmod's, so equal scores keep its order.
    std::sort(candidates.rbegin(), candidates.rend());

    std::vector<dlib::mmod_rect> kept;
    for (const candidate& c : candidates) {
        // Tests against kept boxes only: if B overlaps A and C overlaps just B, B is dropped and
        // both A and C stay.
        const bool overlaps = std::any_of(kept.begin(), kept.end(), [&](const dlib::mmod_rect& k) {
            return net.overlaps_nms(k.rect, c.rect);
        });
        if (!overlaps)
            kept.push_back(dlib::mmod_rect(c.rect, c.confidence, net.label));
    }
    return kept;
}

}  // namespace velmar
