#ifndef VELMAR_TESTS_WINDOW_HOG_FACES_H
#define VELMAR_TESTS_WINDOW_HOG_FACES_H

#include <memory>
#include <string>
#include <vector>

#include <dlib/geometry/rectangle.h>

#include "detection/detector.h"
#include "detection/image_budget.h"
#include "detection/model_bank.h"
#include "imageio/decoded_photo.h"

// The HOG detectors' faces in the photo at `path` as the window finds them:
// one decode into grey and colour (load_photo, checked against the default
// budget), the model bank of the check boxes' levels from `models`, and a
// Detector built on that bank over the decoded grey picture.
inline std::vector<dlib::rectangle> window_hog_faces(const std::string& path, bool small, bool very_small,
                                                     const std::string& models = VELMAR_MODELS_DIR)
{
    const velmar::level_options levels{small, very_small};
    velmar::decoded_photo photo;
    velmar::photo_wants wants;
    wants.colour = true;
    velmar::load_photo(photo, path, velmar::budget_check(velmar::default_image_budget(), levels), wants);
    const auto bank = std::make_shared<const velmar::model_bank>(velmar::load_model_bank(models, levels));
    velmar::Detector detector(bank, path, photo.grey);
    std::vector<dlib::rectangle> faces;
    detector.detect(faces);
    return faces;
}

#endif
