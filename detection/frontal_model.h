#ifndef VELMAR_DETECTION_FRONTAL_MODEL_H
#define VELMAR_DETECTION_FRONTAL_MODEL_H

#include "features/face_detector.h"

namespace velmar {

// Reads dlib's built-in frontal face model (the serialized string of
// get_serialized_frontal_faces()) into a new detector. Each call returns its
// own copy. Throws dlib::serialization_error if the string does not decode.
face_detector read_frontal_model();

}  // namespace velmar

#endif
