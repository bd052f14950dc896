// The engines that search a photo for faces, each one implementation of
// face_engine: the HOG bank, dlib's CNN face model and the YuNet detector.
// Only face_engine.cpp knows which there are; face_search holds one.
#ifndef VELMAR_DETECTION_FACE_ENGINE_H
#define VELMAR_DETECTION_FACE_ENGINE_H

#include <cstdint>
#include <memory>
#include <vector>

#include "face_finder.h"
#include "image_budget.h"
#include "imageio/decoded_photo.h"
#include "levels.h"
#include "model_bank.h"
#include "neural/face_net.h"
#include "neural/face_net_run.h"
#include "neural/yunet_net.h"
#include "search_options.h"

namespace velmar {

// The file name of dlib's CNN face model in a models folder.
constexpr const char* neural_model_file = "mmod_human_face_detector.dat";

// ensures: returns the smallest face the YuNet engine looks for with
//          `options`: min_face when set, else yunet_min_face of the levels.
long yunet_face_size(const search_options& options);

// ensures: returns the engine's name in a record's search: "hog", "neural"
//          or "yunet".
const char* engine_name(search_engine engine);

// ensures: returns whether the engine searches for faces of any size at
//          the scale that size asks for (YuNet), rather than through a
//          window of search_window pixels and its enlargements.
bool searches_any_face_size(search_engine engine);

// ensures: returns an upper estimate of the bytes a search with `options`
//          of a photo of width x height pixels takes on an OpenMP team of
//          `threads`: the engine's (face_engine::bytes), known before its
//          models are read.
std::uint64_t search_bytes(const search_options& options, long width, long height, int threads);

// ensures: returns budget_check of `budget` with search_bytes on one
//          thread: a photo of more than budget.max_pixels pixels, or whose
//          search would need more than budget.max_bytes, is refused in a
//          message that says what was searched for.
size_check search_check(const image_budget& budget, const search_options& options);

// The models the engines search with, each shared by the searches that use
// it.
struct search_models {
    std::shared_ptr<const model_bank> bank;    // HOG
    std::shared_ptr<const face_net> net;       // dlib's CNN
    std::shared_ptr<const yunet_net> yunet{};  // YuNet
};

// One way of searching a photo, made for one search_options.
class face_engine {
public:
    virtual ~face_engine() = default;

    // What the engine needs of a decoded photo.
    virtual photo_wants wants() const = 0;

    // An upper estimate of the bytes a search of a photo of width x height
    // pixels takes on an OpenMP team of `threads`.
    virtual std::uint64_t bytes(long width, long height, int threads) const = 0;

    // The faces of `photo` in the pixel grid of the photo as loaded, on an
    // OpenMP team of `threads` (the faces do not depend on it); with
    // `control` the search can be cancelled (run_cancelled) and may report
    // its progress; with `buffers` (one caller's, one search at a time) the
    // memory of the nets is kept from photo to photo.
    //   requires: photo holds what wants() asks for.
    virtual std::vector<face> find(const decoded_photo& photo, int threads, run_control* control,
                                   net_buffers* buffers) const = 0;

    // As find, with less memory where the engine can: photo may be changed.
    virtual std::vector<face> find_in_place(decoded_photo& photo, int threads, run_control* control,
                                            net_buffers* buffers) const
    {
        return find(photo, threads, control, buffers);
    }
};

// ensures: returns the models `options` need, read from `folder` (see
//          model_path): the bank for the levels (load_model_bank), the face
//          net (load_face_net) or the YuNet detector (load_yunet).
//   throws: dlib::serialization_error naming the file that is missing or
//           damaged.
search_models load_search_models(const std::string& folder, const search_options& options);

// ensures: returns the engine of `options` with `models`.
//   throws: std::invalid_argument when models lacks what the engine needs.
std::shared_ptr<const face_engine> make_face_engine(const search_models& models, const search_options& options);

}  // namespace velmar

#endif
