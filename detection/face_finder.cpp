#include "face_finder.h"


#include "between_levels_filter.h"
#include "features/detection_path.h"
#include "features/level_resize.h"
#include "level_filter.h"

namespace velmar {

std::vector<dlib::rect_detection> detect_level(const std::vector<face_detector>& set,
                                               const dlib::array2d<unsigned char>& level_image)
{
    std::vector<dlib::rect_detection> hits;
    evaluate_face_detectors(set, level_image, hits, 0.0);
    return hits;
}

std::vector<dlib::rect_detection> settle_level(unsigned level,
                                               std::vector<dlib::rect_detection> hits)
{
    if (level == 2)
        return hits;
    std::vector<dlib::rect_detection> gated = gate_level(level, hits);
    std::vector<dlib::rect_detection> kept;
    filter_level_for_dubs(gated, kept);
    return kept;
}

level_results detect_levels(const model_bank& bank, const dlib::array2d<unsigned char>& image)
{
    level_results kept;
    kept[0] = settle_level(0, detect_level(bank.sets[0], image));
    if (bank.sets[1].empty() && bank.sets[2].empty())
        return kept;

    dlib::array2d<unsigned char> level_image;
    pyramid_up2(image, level_image);
    if (!bank.sets[1].empty())
        kept[1] = settle_level(1, detect_level(bank.sets[1], level_image));
    if (!bank.sets[2].empty()) {
        pyramid_up2(level_image);
        kept[2] = settle_level(2, detect_level(bank.sets[2], level_image));
    }
    return kept;
}

namespace {

// A working copy of one level's kept hits in level-0 coordinates, each
// weight_index replaced by the model's id. The duplicate filters only ask
// whether a hit is the built-in model's, and that id is 0 as its position is.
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

std::vector<face> recombine_levels(const level_results& kept, bool use_level1, bool use_level2)
{
    std::vector<dlib::rect_detection> work0 = level0_copy(kept, 0);
    std::vector<dlib::rect_detection> work1, work2;
    if (use_level1)
        work1 = level0_copy(kept, 1);
    if (use_level2)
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
    return recombine_levels(detect_levels(bank, image), true, true);
}

}  // namespace velmar
