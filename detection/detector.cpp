/*
 * Keeps one grey image, a shared model bank and the hits last kept for each level, and turns them
 * into face rectangles. Detection searches the image and stores the hits; the rectangles come from
 * recombining that store, so another choice of levels needs no new search. The search may enlarge
 * the image in place, so load it again before detecting a second time at the original size.
 */
#include "detector.h"

#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <utility>

#include <dlib/image_transforms/assign_image.h>

#include "image_budget.h"
#include "imageio/load_image.h"

namespace velmar {

namespace {

std::shared_ptr<const model_bank> bank_from_working_directory(bool find_small,
                                                              bool find_very_small)
{
    return std::make_shared<const model_bank>(load_model_bank("", {find_small, find_very_small}));
}

// The check of an image against the default budget for the levels of `bank`.
size_check default_check(const model_bank& bank)
{
    // The flags come from the sets actually present, so a bank handed in by the caller is budgeted
    // correctly too.
    return budget_check(default_image_budget(), {!bank.sets[1].empty(), !bank.sets[2].empty()});
}

void check_level(unsigned level)
{
    if (level >= level_count)
        throw std::out_of_range("Detector: no level " + std::to_string(level));
}

}  // namespace

Detector::Detector(const std::string& filename, bool find_small, bool find_very_small)
    : bank(bank_from_working_directory(find_small, find_very_small))
{
    std::fprintf(stderr, "Load filename = %s \n", filename.c_str());
    load_image(img, filename, default_check(*bank));
}

Detector::Detector(bool find_small, bool find_very_small)
    : bank(bank_from_working_directory(find_small, find_very_small))
{
}

Detector::Detector(std::shared_ptr<const model_bank> bank, const std::string& filename,
                   const dlib::array2d<unsigned char>& grey)
    : bank(std::move(bank))
{
    std::fprintf(stderr, "Load filename = %s \n", filename.c_str());
    // The parameter hides the member and has been moved from, so this->bank is needed here; plain
    // bank would be null.
    default_check(*this->bank)(grey.nc(), grey.nr());
    dlib::assign_image(img, grey);
}

void Detector::detect(std::vector<dlib::rectangle>& rects, const std::string& filename)
{
    load_image(img, filename, default_check(*bank));
    detect(rects);
}

void Detector::detect(std::vector<dlib::rectangle>& rects)
{
    level_search search = search_levels_in_place(*bank, img);
    std::cout << "Detected before filter " << search.counts[0].found << "faces detected \n";
    std::cout << "After first filter " << search.counts[0].gated << " faces detected \n";
    std::cout << "After first filter " << search.counts[1].gated << " faces detected \n";

    // Replaced only once the search has returned, so a search that throws leaves the earlier
    // results in place.
    results = std::move(search.kept);
    std::vector<dlib::rectangle> found;
    // Asking for both finer levels is harmless when they were not searched, as their stored lists
    // are then empty. change_levels appends, hence the fresh vector.
    change_levels(found, true, true);
    rects.swap(found);
}

void Detector::change_levels(std::vector<dlib::rectangle>& rects, bool find_small,
                             bool find_very_small) const
{
    for (const auto& face : recombine_levels(results, {find_small, find_very_small}))
        rects.push_back(face.rect);
}

const std::vector<face_detector>& Detector::detector_set(unsigned level) const
{
    check_level(level);
    return bank->sets[level];
}

const std::vector<dlib::rect_detection>& Detector::stored_results(unsigned level) const
{
    check_level(level);
    return results[level];
}

}  // namespace velmar
