#include "detector.h"

#include <cstdio>
#include <iostream>

#include <dlib/image_io.h>
#include <dlib/image_transforms/interpolation.h>
#include <dlib/serialize.h>

#include "between_levels_filter.h"
#include "features/detection_path.h"
#include "frontal_model.h"
#include "level_filter.h"
#include "levels.h"

namespace {

// The fraction of a finer box's area that its overlap with a coarser box must
// exceed for the two to count as one face.
constexpr float level_merge_overlap = 0.75f;

face_detector read_model_file(const char* name)
{
    face_detector detector;
    dlib::deserialize(name) >> detector;
    return detector;
}

template <typename Gate>
void copy_passing(const std::vector<dlib::rect_detection>& hits,
                  std::vector<dlib::rect_detection>& kept, Gate passes)
{
    for (const auto& hit : hits)
        if (passes(hit))
            kept.push_back(hit);
}

void append_rects(const std::vector<dlib::rect_detection>& hits,
                  std::vector<dlib::rectangle>& rects)
{
    for (const auto& hit : hits)
        rects.push_back(hit.rect);
}

}  // namespace

Detector::Detector(const std::string& filename, bool find_small, bool find_very_small)
{
    init(find_small, find_very_small);
    std::fprintf(stderr, "Load filename = %s \n", filename.c_str());
    dlib::load_image(img, filename);
}

Detector::Detector(bool find_small, bool find_very_small)
{
    init(find_small, find_very_small);
}

void Detector::init(bool find_small, bool find_very_small)
{
    // Read everything first, so a failing file leaves every set as it was.
    const face_detector frontal = read_frontal_model();
    face_detector small_model, left_small_model, right_small_model;
    if (find_small) {
        small_model = read_model_file("faces_small.dat");
        left_small_model = read_model_file("faces_left_small.dat");
        right_small_model = read_model_file("faces_right.dat");
    }
    const face_detector large_model = read_model_file("faces_large.dat");
    const face_detector left_model = read_model_file("faces_left.dat");
    const face_detector right_model = read_model_file("faces_right.dat");

    normal_detectors.insert(normal_detectors.end(),
                            {frontal, large_model, left_model, right_model});
    if (find_small)
        small_detectors.insert(small_detectors.end(),
                               {frontal, small_model, left_small_model, right_small_model});
    if (find_very_small)
        very_small_detectors.push_back(frontal);
}

void Detector::detect(std::vector<dlib::rectangle>& rects, const std::string& filename)
{
    dlib::load_image(img, filename);
    detect(rects);
}

void Detector::detect(std::vector<dlib::rectangle>& rects)
{
    std::vector<dlib::rect_detection> raw0, raw1, raw2, kept0, kept1;

    velmar::evaluate_face_detectors(normal_detectors, img, raw0, 0.0);
    if (!small_detectors.empty()) {
        dlib::pyramid_up(img);
        velmar::evaluate_face_detectors(small_detectors, img, raw1, 0.0);
    }
    if (!very_small_detectors.empty()) {
        if (small_detectors.empty())
            dlib::pyramid_up(img);
        dlib::pyramid_up(img);
        velmar::evaluate_face_detectors(very_small_detectors, img, raw2, 0.0);
    }

    std::cout << "Detected before filter " << raw0.size() << "faces detected \n";
    copy_passing(raw0, kept0, velmar::passes_level0_gate);
    std::cout << "After first filter " << kept0.size() << " faces detected \n";
    copy_passing(raw1, kept1, velmar::passes_level1_gate);
    std::cout << "After first filter " << kept1.size() << " faces detected \n";

    normal_dets.clear();
    small_dets.clear();
    very_small_dets.clear();
    filter_level_for_dubs(kept0, normal_dets);
    filter_level_for_dubs(kept1, small_dets);
    very_small_dets.insert(very_small_dets.end(), raw2.begin(), raw2.end());

    raw0 = normal_dets;
    raw1 = small_dets;
    velmar::convert_to_level0(raw1, velmar::level1_factor);
    velmar::convert_to_level0(raw2, velmar::level2_factor);
    filter_between_levels_for_dubs(raw1, raw2, level_merge_overlap);
    filter_between_levels_for_dubs(raw0, raw1, level_merge_overlap);

    rects.clear();
    append_rects(raw0, rects);
}

void Detector::change_levels(std::vector<dlib::rectangle>& rects, bool find_small,
                             bool find_very_small) const
{
    std::vector<dlib::rect_detection> work0 = normal_dets;
    std::vector<dlib::rect_detection> work1, work2;
    if (find_small)
        work1 = small_dets;
    if (find_very_small)
        work2 = very_small_dets;

    velmar::convert_to_level0(work1, velmar::level1_factor);
    velmar::convert_to_level0(work2, velmar::level2_factor);
    filter_between_levels_for_dubs(work1, work2, level_merge_overlap);
    filter_between_levels_for_dubs(work0, work1, level_merge_overlap);

    append_rects(work0, rects);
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
