#ifndef VELMAR_DETECTION_MODEL_FILE_H
#define VELMAR_DETECTION_MODEL_FILE_H

#include <string>

#include "features/face_detector.h"

// Reading detector model files without trusting them: dlib's deserializer
// reaches assertions (dlib::fatal_error, which aborts the process the second
// time it is thrown) and unbounded allocations on damaged bytes, so the bytes
// are checked first.
namespace velmar {

// Checks that `bytes` hold one face_detector as dlib serializes it: object
// version 1 or 2, a scan_fhog_pyramid of version 1 with no stored features,
// positive cell size, window and pyramid settings, overlap thresholds within
// 0..1, at least one weight vector, each of finite values, one per feature
// dimension of the scanner and the threshold.
//   throws: dlib::serialization_error saying what is wrong (one line).
void check_face_model(const std::string& bytes);

// Reads the model file at `path`, checks it and deserializes it.
//   ensures: only a regular file is opened (a FIFO never blocks).
//   throws: dlib::serialization_error "PATH: REASON" (one line) for a file
//           that is missing, not a regular file, unreadable or damaged.
face_detector load_face_model(const std::string& path);

}  // namespace velmar

#endif
