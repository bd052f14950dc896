/*
 * Puts three face searches, the HOG bank, dlib's CNN face model and YuNet, behind one interface
 * chosen by the engine in the options. A caller loads a model with load_search_models, passes it
 * to make_face_engine with the same engine value, and calls find on a decoded photo. search_bytes
 * and search_check estimate memory from the options and the photo's size, so they need no model.
 * The HOG and CNN engines share a base that shrinks the photo when only large faces are wanted and
 * scales the boxes back, while YuNet is given the face size directly.
 */
#include "face_engine.h"

#include <cmath>
#include <stdexcept>

#include <omp.h>

#include "imageio/orientation.h"
#include "imageio/reduce_image.h"
#include "neural/bounded_model_stream.h"
#include "neural_finder.h"
#include "yunet_finder.h"

namespace velmar {

// A positive min_face wins over the size derived from the levels. Both the search and its memory
// estimate take the size from here, so the two cannot disagree.
long yunet_face_size(const search_options& options)
{
    return options.min_face > 0 ? options.min_face : yunet_min_face(options.levels);
}

namespace {

// ensures: returns the factor by which `options` reduce a photo for the
//          engines with a fixed window (1: none).
double reduction(const search_options& options)
{
    // A min_face of twice search_window gives 0.5, which brings such a face down to the window's
    // size. A min_face at or below the window, 0 included, gives 1, so a photo is never enlarged
    // here.
    return options.min_face > search_window ? static_cast<double>(search_window) / static_cast<double>(options.min_face)
                                            : 1.0;
}

// ensures: returns `box`, a box in a picture reduced from `width` x
//          `height` to `reduced`'s size, in the grid of the picture itself.
dlib::rectangle to_full_grid(const dlib::rectangle& box, long width, long height, reduced_size reduced)
{
    // Each axis has its own factor, because the reduced width and height are whole numbers and
    // their ratios to the photo may differ slightly.
    const double sx = static_cast<double>(width) / static_cast<double>(reduced.width);
    const double sy = static_cast<double>(height) / static_cast<double>(reduced.height);
    // dlib's right and bottom are inclusive, so the edge one beyond is scaled and 1 taken off
    // again. At a factor of 2, columns 10 to 19 become 20 to 39: ten columns turn into exactly
    // twenty.
    return dlib::rectangle(std::lround(static_cast<double>(box.left()) * sx),
                           std::lround(static_cast<double>(box.top()) * sy),
                           std::lround(static_cast<double>(box.right() + 1) * sx) - 1,
                           std::lround(static_cast<double>(box.bottom() + 1) * sy) - 1);
}

// The engines whose window is search_window pixels: a search for larger
// faces (min_face) runs over a reduced copy of the photo, its boxes scaled
// back; `as_loaded` searches the photo at its own size.
class windowed_engine : public face_engine {
public:
    explicit windowed_engine(const search_options& options) : options_(options) {}

    std::uint64_t bytes(long width, long height, int threads) const override
    {
        return search_bytes(options_, width, height, threads);
    }

    std::vector<face> find(const decoded_photo& photo, int threads, run_control* control,
                           net_buffers* buffers) const override
    {
        const double factor = reduction(options_);
        if (factor >= 1.0)
            return as_loaded(photo, threads, control, buffers);
        decoded_photo reduced;
        // The reduced copy is still in the stored orientation, so an engine that turns photos
        // upright needs the same value for it.
        reduced.orientation = photo.orientation;
        // wants() of the derived engine tells which of the two pictures is searched, and so which
        // one is measured and reduced.
        const bool colour = wants().colour;
        const long width = colour ? photo.colour.nc() : photo.grey.nc();
        const long height = colour ? photo.colour.nr() : photo.grey.nr();
        // An empty picture has no faces, and returning here keeps zero extents out of the
        // reduction and the scaling back.
        if (width == 0 || height == 0)
            return {};
        if (colour)
            reduce_image(photo.colour, factor, reduced.colour);
        else
            reduce_image(photo.grey, factor, reduced.grey);
        const reduced_size size = reduced_extent(width, height, factor);
        reduced.width = size.width;
        reduced.height = size.height;
        std::vector<face> faces = as_loaded(reduced, threads, control, buffers);
        for (auto& face : faces)
            face.rect = to_full_grid(face.rect, width, height, size);
        return faces;
    }

protected:
    // Searches the picture it is given without reducing it. Boxes must come back in that picture's
    // stored grid, since find() scales them by width and height alone and knows nothing of any
    // turning.
    virtual std::vector<face> as_loaded(const decoded_photo& photo, int threads, run_control* control,
                                        net_buffers* buffers) const = 0;
    search_options options_;
};

// ensures: returns the bytes of a search through a window of search_window
//          pixels: `level_bytes` over the copy searched and, when that is a
//          reduced copy, the photo itself beside it (`photo_bytes` a pixel).
std::uint64_t windowed_bytes(const search_options& options, long width, long height,
                             std::uint64_t (*level_bytes)(std::uint64_t, level_options), std::uint64_t photo_bytes)
{
    const std::uint64_t pixels = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    const double factor = reduction(options);
    if (factor >= 1.0)
        return level_bytes(pixels, options.levels);
    // The factor applies to both axes, hence its square: 12,000,000 pixels at 0.5 leave 3,000,000
    // for level_bytes, and a photo_bytes of 3 adds 36,000,000 for the photo kept beside the copy.
    const auto reduced = static_cast<std::uint64_t>(std::ceil(static_cast<double>(pixels) * factor * factor));
    return level_bytes(reduced, options.levels) + pixels * photo_bytes;
}

// The HOG bank (find_faces), upright when asked, its team sized by the photo
// (hog_team).
class hog_engine final : public windowed_engine {
public:
    hog_engine(std::shared_ptr<const model_bank> bank, const search_options& options)
        : windowed_engine(options), bank_(std::move(bank))
    {
    }

    photo_wants wants() const override
    {
        photo_wants wants;
        wants.grey = true;
        wants.orientation = options_.upright;
        return wants;
    }

    std::vector<face> find_in_place(decoded_photo& photo, int threads, run_control* control,
                                    net_buffers* buffers) const override
    {
        // Turning and reducing both need a second picture, so these cases go through find().
        // Otherwise the search works directly on photo.grey, and the caller should not count on
        // its contents afterwards.
        if ((options_.upright && photo.orientation != 1) || reduction(options_) < 1.0)
            return find(photo, threads, control, buffers);
        omp_set_num_threads(hog_team(threads, photo.grey.nr(), options_.levels));
        return find_faces_in_place(*bank_, photo.grey);
    }

private:
    std::vector<face> as_loaded(const decoded_photo& photo, int threads, run_control*, net_buffers*) const override
    {
        // EXIF orientations 5 to 8 swap the axes: a photo stored 4000 wide and 3000 high is
        // searched with 4000 rows, and the team is sized from those.
        const bool turned = options_.upright && photo.orientation > 4;  // upright, columns are rows
        omp_set_num_threads(hog_team(threads, turned ? photo.grey.nc() : photo.grey.nr(), options_.levels));
        if (!options_.upright || photo.orientation == 1)
            return find_faces(*bank_, photo.grey);
        dlib::array2d<unsigned char> upright;
        turn_upright(photo.grey, photo.orientation, upright);
        std::vector<face> faces = find_faces(*bank_, upright);
        // The boxes were found in the upright copy; the stored width and height are needed to map
        // them back to the grid find() expects.
        for (auto& face : faces)
            face.rect = to_stored_grid(face.rect, photo.orientation, photo.grey.nc(), photo.grey.nr());
        return faces;
    }

    std::shared_ptr<const model_bank> bank_;
};

// dlib's CNN face model on our engine (find_faces_neural).
class cnn_engine final : public windowed_engine {
public:
    cnn_engine(std::shared_ptr<const face_net> net, const search_options& options)
        : windowed_engine(options), net_(std::move(net))
    {
    }

    photo_wants wants() const override
    {
        // Asking for colour also makes windowed_engine::find measure and reduce the colour picture
        // instead of the grey one.
        photo_wants wants;
        wants.grey = false;
        wants.colour = true;
        return wants;
    }

private:
    std::vector<face> as_loaded(const decoded_photo& photo, int threads, run_control* control,
                                net_buffers* buffers) const override
    {
        return find_faces_neural(*net_, photo.colour, options_.levels, threads, control, buffers);
    }

    std::shared_ptr<const face_net> net_;
};

// The YuNet detector at the scale of the smallest face wanted
// (find_faces_yunet).
class yunet_engine final : public face_engine {
public:
    yunet_engine(std::shared_ptr<const yunet_net> net, const search_options& options)
        : net_(std::move(net)), options_(options)
    {
    }

    photo_wants wants() const override
    {
        photo_wants wants;
        wants.grey = false;
        wants.colour = true;
        return wants;
    }

    std::uint64_t bytes(long width, long height, int threads) const override
    {
        return search_bytes(options_, width, height, threads);
    }

    std::vector<face> find(const decoded_photo& photo, int threads, run_control* control,
                           net_buffers* buffers) const override
    {
        // A run already cancelled stops before any work; after that the search gets the same flag
        // to watch. Without a control it cannot be cancelled.
        if (control && control->cancelled.load())
            throw run_cancelled();
        // Serves when the caller passes no buffers; buffers passed in can be used again for the
        // next photo.
        yunet_buffers own;
        return find_faces_yunet(*net_, photo.colour, static_cast<double>(yunet_face_size(options_)), threads,
                                buffers ? buffers->yunet : own, yunet_score_threshold,
                                control ? &control->cancelled : nullptr);
    }

private:
    std::shared_ptr<const yunet_net> net_;
    search_options options_;
};

}  // namespace

const char* engine_name(search_engine engine)
{
    switch (engine) {
    case search_engine::hog:
        return "hog";
    case search_engine::neural:
        return "neural";
    case search_engine::yunet:
        return "yunet";
    }
    // Reached only by a value outside the enumerators. The switch has no default label, so a
    // compiler can warn when a new engine is not handled.
    return "hog";
}

bool searches_any_face_size(search_engine engine)
{
    return engine == search_engine::yunet;
}

// The bytes() methods of the engines end here too, so an estimate made before loading matches that
// of the engine made later. Only YuNet's figure takes the thread count into account.
std::uint64_t search_bytes(const search_options& options, long width, long height, int threads)
{
    switch (options.engine) {
    case search_engine::hog:
        // The grey photo stays beside a reduced copy.
        return windowed_bytes(options, width, height, detection_bytes, 1);
    case search_engine::neural:
        // The colour photo stays beside a reduced copy.
        return windowed_bytes(options, width, height, neural_detection_bytes, 3);
    case search_engine::yunet:
        return yunet_detection_bytes(width, height, static_cast<double>(yunet_face_size(options)), threads);
    }
    return 0;
}

size_check search_check(const image_budget& budget, const search_options& options)
{
    // The options are captured by value, so the estimate does not refer to the caller's object. It
    // assumes one thread. A min_face of 80 adds " for faces from 80 pixels" to the text; without
    // one the levels are described.
    return budget_check(
        budget, [options](long width, long height) { return search_bytes(options, width, height, 1); },
        options.min_face > 0 ? " for faces from " + std::to_string(options.min_face) + " pixels"
                             : searching_for(options.levels));
}

// Reads only the chosen engine's model; make_face_engine tests the matching pointer to see whether
// it is there.
search_models load_search_models(const std::string& folder, const search_options& options)
{
    search_models models;
    switch (options.engine) {
    case search_engine::hog:
        models.bank = std::make_shared<const model_bank>(load_model_bank(folder, options.levels));
        break;
    case search_engine::neural:
        models.net = std::make_shared<const face_net>(load_face_net(model_path(folder, neural_model_file)));
        break;
    case search_engine::yunet:
        try {
            models.yunet = std::make_shared<const yunet_net>(load_yunet(model_path(folder, yunet_model_file)));
        } catch (const std::runtime_error& e) {
            // Rethrown with the same text as dlib's type, so that a caller catching
            // dlib::serialization_error for a bad model file covers YuNet as well.
            throw dlib::serialization_error(e.what());
        }
        break;
    }
    return models;
}

// The engine shares ownership of its model and copies the options, so both arguments may go away
// while it is in use, and several engines can share one loaded model.
std::shared_ptr<const face_engine> make_face_engine(const search_models& models, const search_options& options)
{
    switch (options.engine) {
    case search_engine::hog:
        if (models.bank)
            return std::make_shared<const hog_engine>(models.bank, options);
        break;
    case search_engine::neural:
        if (models.net)
            return std::make_shared<const cnn_engine>(models.net, options);
        break;
    case search_engine::yunet:
        if (models.yunet)
            return std::make_shared<const yunet_engine>(models.yunet, options);
        break;
    }
    // Reached when the chosen engine's model is absent, for example when the models were loaded
    // for another engine.
    throw std::invalid_argument("face_search: no model for the engine");
}

}  // namespace velmar
