#include "face_search.h"

#include <cmath>
#include <stdexcept>

#include <omp.h>

#include "imageio/orientation.h"
#include "imageio/reduce_image.h"
#include "neural_finder.h"
#include "yunet_finder.h"

namespace velmar {

std::string search_name(const search_options& options)
{
    std::string name = options.engine == search_engine::neural  ? "neural"
                       : options.engine == search_engine::yunet ? "yunet"
                                                                : "hog";
    if (options.levels.find_small)
        name += "+small";
    if (options.levels.find_very_small)
        name += "+very-small";
    if (options.min_face > 0)
        name += "+min-face-" + std::to_string(options.min_face);
    if (options.upright)
        name += "+upright";
    return name;
}

search_options options_for_min_face(search_engine engine, long min_face)
{
    search_options options;
    options.engine = engine;
    options.levels.find_small = min_face < search_window;
    options.levels.find_very_small = min_face < search_window / 2;
    // YuNet searches at the scale of the face size itself.
    options.min_face = min_face > search_window || engine == search_engine::yunet ? min_face : 0;
    return options;
}

namespace {

search_models load_models(const std::string& folder, const search_options& options)
{
    search_models models;
    if (options.engine == search_engine::neural)
        models.net = std::make_shared<const face_net>(load_face_net(model_path(folder, neural_model_file)));
    else if (options.engine == search_engine::yunet)
        try {
            models.yunet = std::make_shared<const yunet_net>(load_yunet(model_path(folder, yunet_model_file)));
        } catch (const std::runtime_error& e) {
            throw dlib::serialization_error(e.what());
        }
    else
        models.bank = std::make_shared<const model_bank>(load_model_bank(folder, options.levels));
    return models;
}

}  // namespace

face_search::face_search(const std::string& folder, search_options options)
    : face_search(load_models(folder, options), options)
{
}

face_search::face_search(search_models models, search_options options)
    : models_(std::move(models)), options_(options)
{
    if (options_.engine == search_engine::neural  ? !models_.net
        : options_.engine == search_engine::yunet ? !models_.yunet
                                                  : !models_.bank)
        throw std::invalid_argument("face_search: no model for the engine");
}

photo_wants face_search::wants() const
{
    photo_wants wants;
    wants.grey = options_.engine == search_engine::hog;
    wants.colour = options_.engine == search_engine::neural || options_.engine == search_engine::yunet;
    wants.orientation = options_.upright && options_.engine == search_engine::hog;
    return wants;
}

long yunet_face_size(const search_options& options)
{
    return options.min_face > 0 ? options.min_face : yunet_min_face(options.levels);
}

namespace {

// ensures: returns the factor by which `options` reduce a photo (1: none).
double reduction(const search_options& options)
{
    // YuNet chooses its own scale (yunet_scale).
    if (options.engine == search_engine::yunet)
        return 1.0;
    return options.min_face > search_window ? static_cast<double>(search_window) / static_cast<double>(options.min_face)
                                            : 1.0;
}

// ensures: returns `box`, a box in a picture reduced from `width` x
//          `height` to `reduced`'s size, in the grid of the picture itself.
dlib::rectangle to_full_grid(const dlib::rectangle& box, long width, long height, reduced_size reduced)
{
    const double sx = static_cast<double>(width) / static_cast<double>(reduced.width);
    const double sy = static_cast<double>(height) / static_cast<double>(reduced.height);
    return dlib::rectangle(std::lround(static_cast<double>(box.left()) * sx),
                           std::lround(static_cast<double>(box.top()) * sy),
                           std::lround(static_cast<double>(box.right() + 1) * sx) - 1,
                           std::lround(static_cast<double>(box.bottom() + 1) * sy) - 1);
}

}  // namespace

std::uint64_t face_search::bytes(std::uint64_t pixels) const
{
    if (options_.engine == search_engine::yunet)
        return yunet_detection_bytes(pixels, static_cast<double>(yunet_face_size(options_)));
    const double factor = reduction(options_);
    if (factor >= 1.0)
        return detection_bytes(pixels, options_.levels, options_.engine);
    // The reduced copy is searched; the photo itself stays beside it.
    const auto reduced = static_cast<std::uint64_t>(std::ceil(static_cast<double>(pixels) * factor * factor));
    return detection_bytes(reduced, options_.levels, options_.engine) +
           pixels * (options_.engine == search_engine::neural ? 3 : 1);
}

size_check face_search::check(std::uint64_t max_pixels) const
{
    image_budget budget = default_image_budget();
    budget.max_pixels = max_pixels;
    return budget_check(budget, options_.levels, options_.engine);
}

std::vector<face> face_search::find(const decoded_photo& photo, int threads, run_control* control,
                                    net_buffers* buffers) const
{
    const double factor = reduction(options_);
    if (factor < 1.0) {
        decoded_photo reduced;
        reduced.orientation = photo.orientation;
        const bool neural = options_.engine == search_engine::neural;
        const long width = neural ? photo.colour.nc() : photo.grey.nc();
        const long height = neural ? photo.colour.nr() : photo.grey.nr();
        if (width == 0 || height == 0)
            return {};
        if (neural)
            reduce_image(photo.colour, factor, reduced.colour);
        else
            reduce_image(photo.grey, factor, reduced.grey);
        const reduced_size size = reduced_extent(width, height, factor);
        reduced.width = size.width;
        reduced.height = size.height;
        std::vector<face> faces = find_as_loaded(reduced, threads, control, buffers);
        for (auto& face : faces)
            face.rect = to_full_grid(face.rect, width, height, size);
        return faces;
    }
    return find_as_loaded(photo, threads, control, buffers);
}

std::vector<face> face_search::find_as_loaded(const decoded_photo& photo, int threads, run_control* control,
                                              net_buffers* buffers) const
{
    if (options_.engine == search_engine::neural)
        return find_faces_neural(*models_.net, photo.colour, options_.levels, threads, control, buffers);
    if (options_.engine == search_engine::yunet) {
        if (control && control->cancelled.load())
            throw run_cancelled();
        yunet_buffers own;
        return find_faces_yunet(*models_.yunet, photo.colour, static_cast<double>(yunet_face_size(options_)),
                                threads, buffers ? buffers->yunet : own, yunet_score_threshold,
                                control ? &control->cancelled : nullptr);
    }
    const bool turned = options_.upright && photo.orientation > 4;  // upright, columns are rows
    omp_set_num_threads(hog_team(threads, turned ? photo.grey.nc() : photo.grey.nr(), options_.levels));
    if (!options_.upright || photo.orientation == 1)
        return find_faces(*models_.bank, photo.grey);
    dlib::array2d<unsigned char> upright;
    turn_upright(photo.grey, photo.orientation, upright);
    std::vector<face> faces = find_faces(*models_.bank, upright);
    for (auto& face : faces)
        face.rect = to_stored_grid(face.rect, photo.orientation, photo.grey.nc(), photo.grey.nr());
    return faces;
}

std::vector<face> face_search::find_in_place(decoded_photo& photo, int threads, run_control* control,
                                             net_buffers* buffers) const
{
    if (options_.engine != search_engine::hog || (options_.upright && photo.orientation != 1) ||
        reduction(options_) < 1.0)
        return find(photo, threads, control, buffers);
    omp_set_num_threads(hog_team(threads, photo.grey.nr(), options_.levels));
    return find_faces_in_place(*models_.bank, photo.grey);
}

}  // namespace velmar
