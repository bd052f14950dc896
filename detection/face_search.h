#ifndef VELMAR_DETECTION_FACE_SEARCH_H
#define VELMAR_DETECTION_FACE_SEARCH_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "face_finder.h"
#include "image_budget.h"
#include "imageio/decoded_photo.h"
#include "levels.h"
#include "model_bank.h"
#include "neural/bounded_model_stream.h"
#include "neural/face_net.h"
#include "neural/face_net_run.h"
#include "neural/yunet_net.h"

// The one way both programs search a photo: built once from a models folder
// and the search options, it turns a decoded photo into scored faces with
// either engine.
namespace velmar {

// The side of both engines' window in pixels: the smallest face either
// finds in the photo as loaded (half of it with find_small, a quarter with
// find_very_small).
constexpr long search_window = 80;

// How a photo is searched.
struct search_options {
    search_engine engine = search_engine::hog;
    level_options levels;  // the enlargements searched, for either engine
    bool upright = false;  // HOG: search the photo as its EXIF orientation shows it
    // 0, or the smallest face wanted when it is larger than search_window:
    // the photo is then searched reduced by search_window / min_face, so
    // that such a face fills the window (with no enlargement in levels).
    long min_face = 0;
};

// ensures: returns the options that find faces of `min_face` pixels and
//          larger with `engine` at the least cost: the levels that reach
//          them (find_very_small below 40 pixels, find_small below 80),
//          or, from 80, the photo alone, reduced above 80.
//   requires: min_face >= search_window / 4
search_options options_for_min_face(search_engine engine, long min_face);

// ensures: returns the options as an output records them with each image:
//          the engine ("hog" or "neural"), then "+small", "+very-small",
//          "+min-face-N" and "+upright" for those set, e.g. "hog+small".
//          Different options give different names.
std::string search_name(const search_options& options);

// ensures: returns the smallest face the YuNet engine looks for with
//          `options`: min_face when set, else yunet_min_face of the levels.
long yunet_face_size(const search_options& options);

// The file name of dlib's CNN face model in a models folder.
constexpr const char* neural_model_file = "mmod_human_face_detector.dat";

// The models the engines search with, each shared by the searches that use
// it.
struct search_models {
    std::shared_ptr<const model_bank> bank;  // HOG
    std::shared_ptr<const face_net> net;     // neural
    std::shared_ptr<const yunet_net> yunet{};  // YuNet
};

class face_search {
public:
    // Reads the model files the options need from `folder` (see
    // model_path): the bank for the levels (load_model_bank), or the face
    // net (load_face_net).
    //   throws: dlib::serialization_error naming the file that is missing or
    //           damaged; nothing is kept.
    face_search(const std::string& folder, search_options options);

    // With models already read.
    //   requires: models has the bank (HOG) or the net (neural) that
    //             options.engine needs; the bank has the sets of the levels.
    face_search(search_models models, search_options options);

    const search_options& options() const { return options_; }
    const search_models& models() const { return models_; }

    // ensures: returns what the search needs of a decoded photo (grey for
    //          HOG, colour for the net, the orientation with upright);
    //          callers add what they need themselves.
    photo_wants wants() const;

    // ensures: returns detection_bytes of a photo of `pixels` pixels for
    //          this engine and these levels.
    std::uint64_t bytes(std::uint64_t pixels) const;

    // ensures: returns budget_check of default_image_budget() with its pixel
    //          limit set to max_pixels, for this engine and these levels: a
    //          photo of more pixels, or whose search would need more than
    //          half of the physical memory, is refused.
    size_check check(std::uint64_t max_pixels = default_max_pixels) const;

    // The faces of `photo`, in the pixel grid of the photo as loaded.
    //   requires: photo holds what wants() asks for.
    //   ensures: HOG: find_faces over photo.grey (searched upright, with
    //            its boxes mapped back, when options().upright and the
    //            orientation is not 1); neural: find_faces_neural over
    //            photo.colour at the levels. With min_face, either searches
    //            the photo reduced (reduce_image) and gives its boxes in the
    //            photo's grid. `threads` is the size of the
    //            OpenMP team; the faces do not depend on it. With
    //            `control` the neural search reports its progress and can
    //            be cancelled (see find_faces_neural). With `buffers`
    //            (one caller's, one search at a time) the net reuses their
    //            memory from photo to photo.
    std::vector<face> find(const decoded_photo& photo, int threads, run_control* control = nullptr,
                           net_buffers* buffers = nullptr) const;

    // As find, with less memory: photo.grey may be upsampled in place.
    std::vector<face> find_in_place(decoded_photo& photo, int threads, run_control* control = nullptr,
                                    net_buffers* buffers = nullptr) const;

private:
    // find without the reduction: the photo at its own size.
    std::vector<face> find_as_loaded(const decoded_photo& photo, int threads, run_control* control,
                                     net_buffers* buffers) const;

    search_models models_;
    search_options options_;
};

}  // namespace velmar

#endif
