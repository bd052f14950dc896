/*
 * Decodes the face model text built into dlib through an in-memory stream, so no model file is
 * opened.
 */
#include "frontal_model.h"

#include <sstream>

#include <dlib/image_processing/frontal_face_detector.h>

namespace velmar {

face_detector read_frontal_model()
{
    face_detector frontal;
    std::istringstream in(dlib::get_serialized_frontal_faces());
    dlib::deserialize(frontal, in);
    return frontal;
}

}  // namespace velmar
