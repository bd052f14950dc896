#ifndef VELMAR_DETECTION_DETECTOR_H
#define VELMAR_DETECTION_DETECTOR_H

#include <memory>
#include <string>
#include <vector>

#include <dlib/array2d.h>
#include <dlib/geometry/rectangle.h>
#include <dlib/image_processing/object_detector.h>

#include "face_finder.h"
#include "model_bank.h"

namespace velmar {

// The window's face detection for one image: a model bank (one detector set
// per level, see detection/levels.h; the built-in frontal model at
// frontal_index in every set), the results that the last detection kept of
// each level, and the grey working image.
//
// A thin layer over the detection core (search_levels_in_place and
// recombine_levels in detection/face_finder.h) with the window's habits: it
// writes "Load filename" on standard error and the detection counts on
// standard output, and upsamples its image in place. Other clients use the
// core directly.
class Detector {
public:
    // Reads the bank for the options from the model files by bare name, from
    // the working directory (load_model_bank("", ...)), writes
    // "Load filename = <filename> \n" to standard error and loads `filename`
    // as 8-bit grey.
    //   throws: dlib::serialization_error for a missing or damaged model file
    //           (before anything is written), dlib::image_load_error for an
    //           image that velmar::load_image refuses, checked against
    //           velmar::default_image_budget() for the levels of the bank
    //           (after the line is written).
    //           Nothing of a failed construction survives.
    Detector(const std::string& filename, bool find_small, bool find_very_small);

    // Reads the bank as above, without an image; use detect(rects, filename).
    Detector(bool find_small, bool find_very_small);

    // For an image already decoded: keeps `bank`, writes
    // "Load filename = <filename> \n" to standard error, checks the size of
    // `grey` against velmar::default_image_budget() for the levels of the bank
    // and takes a copy of it as its image.
    //   requires: bank != nullptr
    //   throws: dlib::image_load_error, as budget_check refuses (after the
    //           line is written).
    Detector(std::shared_ptr<const model_bank> bank, const std::string& filename,
             const dlib::array2d<unsigned char>& grey);

    // Loads `filename` into the image (8-bit grey, checked as by the
    // constructor) and runs detect(rects).
    void detect(std::vector<dlib::rectangle>& rects, const std::string& filename);

    // Searches every level of the bank over the image and stores what each
    // level keeps (search_levels_in_place), then writes three progress lines
    // to standard output ("Detected before filter N0faces detected ",
    // "After first filter G0 faces detected ", "After first filter G1 faces
    // detected ": the hits of level 0, and the hits of levels 0 and 1 that
    // passed their gates) and sets rects to the faces recombined from all
    // stored levels (level-0 coordinates). Leaves the image upsampled once or
    // twice when level 1 or 2 ran.
    //   ensures: rects holds exactly the final faces; on an exception rects is
    //            unchanged.
    void detect(std::vector<dlib::rectangle>& rects);

    // Appends to rects the faces recombined from the stored results, with
    // level 1 only if find_small and level 2 only if find_very_small. Runs no
    // detector, changes nothing, writes nothing.
    void change_levels(std::vector<dlib::rectangle>& rects, bool find_small,
                       bool find_very_small) const;

    // Read-only views by level (requires level < velmar::level_count): the
    // level's detector set, and what the last detection kept of it (levels 0
    // and 1 gated and filtered, level 2 as found; the level's coordinates).
    const std::vector<face_detector>& detector_set(unsigned level) const;
    const std::vector<dlib::rect_detection>& stored_results(unsigned level) const;
    // The working image: as loaded, or upsampled by the last detection.
    const dlib::array2d<unsigned char>& image() const { return img; }

private:
    std::shared_ptr<const model_bank> bank;
    level_results results;
    dlib::array2d<unsigned char> img;
};

}  // namespace velmar

#endif
