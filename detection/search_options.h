// How a photo is to be searched, as both programs and every engine see it.
#ifndef VELMAR_DETECTION_SEARCH_OPTIONS_H
#define VELMAR_DETECTION_SEARCH_OPTIONS_H

#include "levels.h"

namespace velmar {

// What searches a photo: the HOG bank, dlib's CNN face model (neural/) or
// the YuNet detector (neural/yunet_net.h).
enum class search_engine { hog, neural, yunet };

// The side of the HOG bank's and the CNN's window in pixels: the smallest
// face either finds in the photo as loaded (half of it with find_small, a
// quarter with find_very_small).
constexpr long search_window = 80;

struct search_options {
    search_engine engine = search_engine::hog;
    level_options levels;  // the enlargements searched (HOG, CNN), the smallest face (YuNet)
    bool upright = false;  // HOG: search the photo as its EXIF orientation shows it
    // 0, or the smallest face wanted: with HOG and the CNN, when it is larger
    // than search_window, the photo is then searched reduced by
    // search_window / min_face, so that such a face fills the window (with
    // no enlargement in levels); with YuNet, any size (yunet_face_size).
    long min_face = 0;
};

}  // namespace velmar

#endif
