#include "face_finder.h"

#include "between_levels_filter.h"
#include "features/detection_path.h"
#include "features/level_resize.h"
#include "gates.h"

namespace velmar {

std::vector<dlib::rect_detection> detect_level(const std::vector<face_detector>& set,
                                               const dlib::array2d<unsigned char>& level_image)
{
    std::vector<dlib::rect_detection> hits;
    evaluate_face_detectors(set, level_image, hits, 0.0);
    return hits;
}

namespace {

// The one level loop. Level 0 is searched over `image`; the first upsampling
// writes `work` (which may be `image` itself), every later one enlarges
// `work` in place. Level L is the image as loaded after L pyramid_up steps,
// whichever levels before it were skipped.
level_search search(const model_bank& bank, const dlib::array2d<unsigned char>& image,
                    dlib::array2d<unsigned char>& work)
{
    level_search result;
    unsigned upsampled = 0;  // pyramid_up steps that `work` holds
    for (unsigned level = 0; level < level_count; ++level) {
        if (bank.sets[level].empty())
            continue;
        for (; upsampled < level; ++upsampled) {
            if (upsampled == 0 && &work != &image)
                pyramid_up2(image, work);
            else
                pyramid_up2(work);
        }
        std::vector<dlib::rect_detection> hits =
            detect_level(bank.sets[level], level == 0 ? image : work);
        result.counts[level].found = hits.size();
        settled_level settled = settle_hits(level, std::move(hits));
        result.counts[level].gated = settled.gated;
        result.kept[level] = std::move(settled.kept);
    }
    return result;
}

// A working copy of one level's kept hits in level-0 coordinates, each
// weight_index replaced by the model's id. The duplicate filters only ask
// whether a hit is the built-in model's, and its id equals its position
// (model_bank.h checks that).
std::vector<dlib::rect_detection> level0_copy(const level_results& kept, unsigned level)
{
    std::vector<dlib::rect_detection> work = kept[level];
    for (auto& hit : work)
        hit.weight_index = static_cast<unsigned long>(set_model(level, hit.weight_index));
    if (level > 0)
        convert_to_level0(work, level_factor(level));
    return work;
}

}  // namespace

level_search search_levels(const model_bank& bank, const dlib::array2d<unsigned char>& image)
{
    dlib::array2d<unsigned char> work;
    return search(bank, image, work);
}

level_search search_levels_in_place(const model_bank& bank, dlib::array2d<unsigned char>& image)
{
    return search(bank, image, image);
}

level_results detect_levels(const model_bank& bank, const dlib::array2d<unsigned char>& image)
{
    return search_levels(bank, image).kept;
}

std::vector<face> recombine_levels(const level_results& kept, level_options levels)
{
    std::vector<dlib::rect_detection> work0 = level0_copy(kept, 0);
    std::vector<dlib::rect_detection> work1, work2;
    if (levels.find_small)
        work1 = level0_copy(kept, 1);
    if (levels.find_very_small)
        work2 = level0_copy(kept, 2);
    filter_between_levels_for_dubs(work1, work2, level_merge_overlap);
    filter_between_levels_for_dubs(work0, work1, level_merge_overlap);

    std::vector<face> faces;
    faces.reserve(work0.size());
    for (const auto& hit : work0)
        faces.push_back({hit.rect, hit.detection_confidence, static_cast<model_id>(hit.weight_index)});
    return faces;
}

std::vector<face> find_faces(const model_bank& bank, const dlib::array2d<unsigned char>& image)
{
    return recombine_levels(detect_levels(bank, image), {true, true});
}

std::vector<face> find_faces_in_place(const model_bank& bank, dlib::array2d<unsigned char>& image)
{
    return recombine_levels(search_levels_in_place(bank, image).kept, {true, true});
}

}  // namespace velmar
