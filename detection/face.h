// One face found, by any engine: what both programs and every output take.
#ifndef VELMAR_DETECTION_FACE_H
#define VELMAR_DETECTION_FACE_H

#include <vector>

#include <dlib/geometry/rectangle.h>
#include <dlib/geometry/vector.h>

#include "model_bank.h"

namespace velmar {

struct face {
    dlib::rectangle rect;  // in the pixels of the image as loaded (level 0)
    double confidence;     // score above the threshold of the model that found it
    model_id model;        // the model that found it
    // The five points of the engines that give them (YuNet: right eye, left
    // eye, nose tip, right and left mouth corners), else none.
    std::vector<dlib::dpoint> points{};
};

}  // namespace velmar

#endif
