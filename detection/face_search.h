#ifndef VELMAR_DETECTION_FACE_SEARCH_H
#define VELMAR_DETECTION_FACE_SEARCH_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "face_engine.h"
#include "neural/bounded_model_stream.h"

// The one way both programs search a photo: built once from a models folder
// and the search options, it turns a decoded photo into scored faces with
// the engine the options name (face_engine.h).
namespace velmar {

// ensures: returns the options that find faces of `min_face` pixels and
//          larger with `engine` at the least cost: the levels that reach
//          them (find_very_small below 40 pixels, find_small below 80),
//          or, from 80, the photo alone, reduced above 80.
//   requires: min_face >= search_window / 4
search_options options_for_min_face(search_engine engine, long min_face);

// ensures: returns the options as an output records them with each image:
//          the engine ("hog", "neural" or "yunet"), then "+small", "+very-small",
//          "+min-face-N" and "+upright" for those set, e.g. "hog+small".
//          Different options give different names.
std::string search_name(const search_options& options);

class face_search {
public:
    // Reads the model files the options need from `folder`
    // (load_search_models) and makes their engine.
    //   throws: dlib::serialization_error naming the file that is missing or
    //           damaged; nothing is kept.
    face_search(const std::string& folder, search_options options);

    // With models already read.
    //   requires: models has what options.engine needs; the bank has the
    //             sets of the levels.
    face_search(search_models models, search_options options);

    const search_options& options() const { return options_; }

    // ensures: returns what the search needs of a decoded photo (grey for
    //          HOG, colour for the nets, the orientation with upright);
    //          callers add what they need themselves.
    photo_wants wants() const { return engine_->wants(); }

    // ensures: returns the engine's estimate of the bytes a search of a
    //          photo of width x height pixels takes on `threads` threads.
    std::uint64_t bytes(long width, long height, int threads) const
    {
        return engine_->bytes(width, height, threads);
    }

    // ensures: returns budget_check of default_image_budget() with its pixel
    //          limit set to max_pixels and this engine's estimate on one
    //          thread: a photo of more pixels, or whose search would need
    //          more than half of the physical memory, is refused.
    size_check check(std::uint64_t max_pixels = default_max_pixels) const;

    // The faces of `photo`, in the pixel grid of the photo as loaded: the
    // engine's (face_engine::find; see face_engine.cpp for each engine).
    //   requires: photo holds what wants() asks for.
    std::vector<face> find(const decoded_photo& photo, int threads, run_control* control = nullptr,
                           net_buffers* buffers = nullptr) const
    {
        return engine_->find(photo, threads, control, buffers);
    }

    // As find, with less memory: photo.grey may be upsampled in place.
    std::vector<face> find_in_place(decoded_photo& photo, int threads, run_control* control = nullptr,
                                    net_buffers* buffers = nullptr) const
    {
        return engine_->find_in_place(photo, threads, control, buffers);
    }

private:
    search_options options_;
    std::shared_ptr<const face_engine> engine_;
};

}  // namespace velmar

#endif
