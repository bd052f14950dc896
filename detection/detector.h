#ifndef VELMAR_DETECTION_DETECTOR_H
#define VELMAR_DETECTION_DETECTOR_H

#include <string>
#include <vector>

#include <dlib/array2d.h>
#include <dlib/geometry/rectangle.h>
#include <dlib/image_processing/object_detector.h>

#include "features/face_detector.h"
#include "levels.h"

// The window's face detection engine for one image: three detector sets, one
// per level (level 0: the image as loaded; level 1: upsampled once; level 2:
// upsampled twice), the stored per-level results of the last detection, and
// the grey working image. In every set the built-in frontal model sits at
// index 0, so a hit with weight_index 0 always comes from it.
//
// A thin layer over the detection core (detection/face_finder.h,
// detection/model_bank.h) with the window's habits: it reads the model files
// by bare name from the working directory, writes "Load filename" on standard
// error and the detection counts on standard output, and upsamples its image
// in place. Other clients use the core directly.
class Detector {
public:
    // Builds the sets (see init), writes "Load filename = <filename> \n" to
    // standard error and loads `filename` as 8-bit grey.
    //   throws: dlib::serialization_error for a missing or damaged model file
    //           (before anything is written), dlib::image_load_error for an
    //           image that velmar::load_image refuses, checked against
    //           velmar::default_image_budget() for the sets built (after the
    //           line is written).
    //           Nothing of a failed construction survives.
    Detector(const std::string& filename, bool find_small, bool find_very_small);

    // Builds the sets without an image; use detect(rects, filename).
    Detector(bool find_small, bool find_very_small);

    // Reads the built-in frontal model and the model files (by bare name, from
    // the working directory) and appends them to the sets:
    //   normal_detectors: frontal, faces_large.dat, faces_left.dat, faces_right.dat
    //   small_detectors (find_small): frontal, faces_small.dat, faces_left_small.dat,
    //                                 faces_right.dat
    //   very_small_detectors (find_very_small): frontal
    // All files are read before any set is touched. Runs once, from a constructor.
    void init(bool find_small, bool find_very_small);

    // Loads `filename` into img (8-bit grey, checked as by the constructor)
    // and runs detect(rects).
    void detect(std::vector<dlib::rectangle>& rects, const std::string& filename);

    // Runs every non-empty set over its level, gates and filters the hits,
    // stores the per-level results and merges them into rects (level-0
    // coordinates). Writes three progress lines to standard output. Leaves img
    // upsampled once or twice when level 1 or 2 ran.
    //   ensures: rects holds exactly the final faces; on an exception rects is
    //            unchanged.
    void detect(std::vector<dlib::rectangle>& rects);

    // Appends to rects the faces recombined from the stored results, with
    // level 1 only if find_small and level 2 only if find_very_small. Runs no
    // detector, changes nothing, writes nothing.
    void change_levels(std::vector<dlib::rectangle>& rects, bool find_small,
                       bool find_very_small) const;

    // Reduces one level's hits to one per face; see detection/level_filter.h.
    // Exchanges the two lists' contents at the end: out_dets receives the
    // survivors in input order, in_dets what out_dets held.
    void filter_level_for_dubs(std::vector<dlib::rect_detection>& in_dets,
                               std::vector<dlib::rect_detection>& out_dets) const;

    // Folds fine_dets into coarse_dets; see detection/between_levels_filter.h.
    // fine_dets ends empty.
    void filter_between_levels_for_dubs(std::vector<dlib::rect_detection>& coarse_dets,
                                        std::vector<dlib::rect_detection>& fine_dets,
                                        float min_overlap) const;

    // Read-only views by level (requires level < velmar::level_count): the
    // level's detector set, and what the last detection kept of it (levels 0
    // and 1 gated and filtered, level 2 as found; the level's coordinates).
    const std::vector<face_detector>& detector_set(unsigned level) const;
    const std::vector<dlib::rect_detection>& stored_results(unsigned level) const;
    // The working image: as loaded, or upsampled by the last detection.
    const dlib::array2d<unsigned char>& image() const { return img; }

private:
    std::vector<face_detector> normal_detectors;
    std::vector<face_detector> small_detectors;
    std::vector<face_detector> very_small_detectors;
    std::vector<dlib::rect_detection> normal_dets;
    std::vector<dlib::rect_detection> small_dets;
    std::vector<dlib::rect_detection> very_small_dets;
    dlib::array2d<unsigned char> img;
};

#endif
