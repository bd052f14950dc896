#include "detector.h"

#include <cstdio>
#include <iostream>
#include <stdexcept>

#include "between_levels_filter.h"
#include "face_finder.h"
#include "features/level_resize.h"
#include "image_budget.h"
#include "imageio/load_image.h"
#include "level_filter.h"
#include "model_bank.h"

namespace {

// The image checked against the default budget for the levels the sets ask for.
void load_grey(dlib::array2d<unsigned char>& img, const std::string& filename,
               const Detector& detector)
{
    velmar::load_image(img, filename,
                       velmar::budget_check(velmar::default_image_budget(),
                                            !detector.detector_set(1).empty(),
                                            !detector.detector_set(2).empty()));
}

}  // namespace

Detector::Detector(const std::string& filename, bool find_small, bool find_very_small)
{
    init(find_small, find_very_small);
    std::fprintf(stderr, "Load filename = %s \n", filename.c_str());
    load_grey(img, filename, *this);
}

Detector::Detector(bool find_small, bool find_very_small)
{
    init(find_small, find_very_small);
}

void Detector::init(bool find_small, bool find_very_small)
{
    // Model files by bare name, that is from the working directory. The bank
    // is complete before any set is touched.
    velmar::model_bank bank =
        velmar::read_model_bank(velmar::read_model_file, {find_small, find_very_small});
    auto append = [](std::vector<face_detector>& set, std::vector<face_detector>& models) {
        set.insert(set.end(), models.begin(), models.end());
    };
    append(normal_detectors, bank.sets[0]);
    append(small_detectors, bank.sets[1]);
    append(very_small_detectors, bank.sets[2]);
}

void Detector::detect(std::vector<dlib::rectangle>& rects, const std::string& filename)
{
    load_grey(img, filename, *this);
    detect(rects);
}

void Detector::detect(std::vector<dlib::rectangle>& rects)
{
    std::vector<dlib::rect_detection> raw0, raw1, raw2;
    raw0 = velmar::detect_level(normal_detectors, img);
    if (!small_detectors.empty()) {
        velmar::pyramid_up2(img);
        raw1 = velmar::detect_level(small_detectors, img);
    }
    if (!very_small_detectors.empty()) {
        if (small_detectors.empty())
            velmar::pyramid_up2(img);
        velmar::pyramid_up2(img);
        raw2 = velmar::detect_level(very_small_detectors, img);
    }

    std::cout << "Detected before filter " << raw0.size() << "faces detected \n";
    std::vector<dlib::rect_detection> kept0 = velmar::gate_level(0, raw0);
    std::cout << "After first filter " << kept0.size() << " faces detected \n";
    std::vector<dlib::rect_detection> kept1 = velmar::gate_level(1, raw1);
    std::cout << "After first filter " << kept1.size() << " faces detected \n";

    normal_dets.clear();
    small_dets.clear();
    very_small_dets.clear();
    filter_level_for_dubs(kept0, normal_dets);
    filter_level_for_dubs(kept1, small_dets);
    very_small_dets.swap(raw2);

    std::vector<dlib::rectangle> found;
    change_levels(found, true, true);
    rects.swap(found);
}

void Detector::change_levels(std::vector<dlib::rectangle>& rects, bool find_small,
                             bool find_very_small) const
{
    const auto faces = velmar::recombine_levels({normal_dets, small_dets, very_small_dets},
                                                find_small, find_very_small);
    for (const auto& face : faces)
        rects.push_back(face.rect);
}

void Detector::filter_level_for_dubs(std::vector<dlib::rect_detection>& in_dets,
                                     std::vector<dlib::rect_detection>& out_dets) const
{
    velmar::filter_level_for_dubs(in_dets, out_dets);
}

void Detector::filter_between_levels_for_dubs(std::vector<dlib::rect_detection>& coarse_dets,
                                              std::vector<dlib::rect_detection>& fine_dets,
                                              float min_overlap) const
{
    velmar::filter_between_levels_for_dubs(coarse_dets, fine_dets, min_overlap);
}

const std::vector<face_detector>& Detector::detector_set(unsigned level) const
{
    const std::vector<face_detector>* sets[] = {&normal_detectors, &small_detectors,
                                                 &very_small_detectors};
    if (level >= velmar::level_count)
        throw std::out_of_range("Detector: no level " + std::to_string(level));
    return *sets[level];
}

const std::vector<dlib::rect_detection>& Detector::stored_results(unsigned level) const
{
    const std::vector<dlib::rect_detection>* results[] = {&normal_dets, &small_dets,
                                                          &very_small_dets};
    if (level >= velmar::level_count)
        throw std::out_of_range("Detector: no level " + std::to_string(level));
    return *results[level];
}
