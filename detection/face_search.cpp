#include "face_search.h"

#include <stdexcept>

#include <omp.h>

#include "imageio/orientation.h"
#include "neural_finder.h"

namespace velmar {

std::string search_name(const search_options& options)
{
    std::string name = options.engine == search_engine::neural ? "neural" : "hog";
    if (options.levels.find_small)
        name += "+small";
    if (options.levels.find_very_small)
        name += "+very-small";
    if (options.upright)
        name += "+upright";
    return name;
}

std::string model_path(const std::string& folder, const std::string& file)
{
    return folder.empty() ? file : folder + "/" + file;
}

namespace {

search_models load_models(const std::string& folder, const search_options& options)
{
    search_models models;
    if (options.engine == search_engine::neural)
        models.net = std::make_shared<const face_net>(load_face_net(model_path(folder, neural_model_file)));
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
    if (options_.engine == search_engine::neural ? !models_.net : !models_.bank)
        throw std::invalid_argument("face_search: no model for the engine");
}

photo_wants face_search::wants() const
{
    photo_wants wants;
    wants.grey = options_.engine == search_engine::hog;
    wants.colour = options_.engine == search_engine::neural;
    wants.orientation = options_.upright && options_.engine == search_engine::hog;
    return wants;
}

std::uint64_t face_search::bytes(std::uint64_t pixels) const
{
    return detection_bytes(pixels, options_.levels, options_.engine);
}

size_check face_search::check(const image_budget& budget) const
{
    return budget_check(budget, options_.levels, options_.engine);
}

std::vector<face> face_search::find(const decoded_photo& photo, int threads, run_control* control) const
{
    if (options_.engine == search_engine::neural)
        return find_faces_neural(*models_.net, photo.colour, options_.levels, threads, control);
    omp_set_num_threads(threads);
    if (photo.orientation == 1)
        return find_faces(*models_.bank, photo.grey);
    dlib::array2d<unsigned char> upright;
    turn_upright(photo.grey, photo.orientation, upright);
    std::vector<face> faces = find_faces(*models_.bank, upright);
    for (auto& face : faces)
        face.rect = to_stored_grid(face.rect, photo.orientation, photo.grey.nc(), photo.grey.nr());
    return faces;
}

std::vector<face> face_search::find_in_place(decoded_photo& photo, int threads, run_control* control) const
{
    if (options_.engine == search_engine::neural || photo.orientation != 1)
        return find(photo, threads, control);
    omp_set_num_threads(threads);
    return find_faces_in_place(*models_.bank, photo.grey);
}

}  // namespace velmar
