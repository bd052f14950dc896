#include "window_engines.h"

#include <any>
#include <stdexcept>
#include <vector>

#include <omp.h>

#include "detection/detector.h"

namespace velmar {

namespace {

// The HOG bank of the boxes' levels is read (or kept) when the search
// starts; nothing is read when the engine is chosen.
void load_nothing(search_models&) {}

// A Detector built on the search's thread, kept with its faces.
search_job::work hog_work(const window_search_request& request)
{
    const std::shared_ptr<const model_bank> bank = request.banks->bank(request.levels);
    return [bank, name = request.filename, photo = request.photo, team = request.threads](run_control&,
                                                                                           std::any& kept) {
        // The team of the budget main set, as on the event thread.
        omp_set_num_threads(team);
        auto built = std::make_shared<Detector>(bank, name, photo->grey);
        std::vector<dlib::rectangle> rects;
        built->detect(rects);
        kept = std::move(built);
        std::vector<face> found;
        found.reserve(rects.size());
        for (const auto& rect : rects)
            found.push_back({rect, 0, model_id::built_in});
        return found;
    };
}

// A net's model, from the working directory.
template <search_engine engine>
void load_net(search_models& models)
{
    search_options options;
    options.engine = engine;
    const search_models loaded = load_search_models("", options);
    if (loaded.net)
        models.net = loaded.net;
    if (loaded.yunet)
        models.yunet = loaded.yunet;
}

// The search velmar-find runs with the engine and the boxes' levels.
template <search_engine engine>
search_job::work net_work(const window_search_request& request)
{
    const face_search chosen(*request.models, {engine, request.levels, false});
    chosen.check()(request.photo->width, request.photo->height);
    return face_search_work(chosen, request.photo, request.threads);
}

const window_engine engines[] = {
    {search_engine::hog, "HOG detectors", 'H', "The HOG detectors", "The HOG detectors stay", false, true,
     load_nothing, hog_work},
    {search_engine::neural, "Neural network", 'N', "The neural network", "The neural network stays", true, false,
     load_net<search_engine::neural>, net_work<search_engine::neural>},
    {search_engine::yunet, "YuNet", 'Y', "YuNet", "The YuNet detector stays", false, false,
     load_net<search_engine::yunet>, net_work<search_engine::yunet>},
};

}  // namespace

const window_engine& window_engine_of(search_engine engine)
{
    for (const window_engine& e : engines)
        if (e.engine == engine)
            return e;
    throw std::invalid_argument("the window has no such engine");
}

}  // namespace velmar
