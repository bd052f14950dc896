#ifndef VELMAR_FEATURES_FACE_DETECTOR_H
#define VELMAR_FEATURES_FACE_DETECTOR_H

#include <dlib/image_processing/object_detector.h>
#include <dlib/image_processing/scan_fhog_pyramid.h>

// The type of every detector in every detector set: dlib's HOG sliding-window
// detector over a pyramid_down<6> image pyramid with dlib's default FHOG
// extractor, so any model serialized by dlib for that scanner loads into it.
namespace velmar {

using face_detector = dlib::object_detector<dlib::scan_fhog_pyramid<dlib::pyramid_down<6>>>;

}  // namespace velmar

#endif
