// The engines of the window's "Detector" menu: how the window names each,
// what it reads when one is chosen, and how it searches a photo with it.
// Only window_engines.cpp knows which engines the window has; the window
// goes through window_engine_of.
#ifndef VELMAR_APP_WINDOW_ENGINES_H
#define VELMAR_APP_WINDOW_ENGINES_H

#include <memory>
#include <string>

#include "detection/face_search.h"
#include "detection/model_bank.h"
#include "imageio/decoded_photo.h"
#include "search_thread.h"

namespace velmar {

// What a search of the window's photo starts from.
struct window_search_request {
    model_bank_cache* banks;      // the HOG banks, read from the working directory
    const search_models* models;  // the nets read so far (window_engine::load)
    level_options levels;         // the check boxes' states
    std::string filename;         // the photo's path as loaded
    std::shared_ptr<const decoded_photo> photo;
    int threads;  // the OpenMP team: the budget main set
};

struct window_engine {
    search_engine engine;
    // Its "Detector" menu item and key; the label shows "Detector: " and it.
    const char* name;
    char key;
    // How a message names it, and says that it stays in use.
    const char* subject;
    const char* stays;
    // Whether its search tells its progress: the label then shows a
    // percentage while it runs.
    bool tells_progress;
    // Whether a search keeps each level's faces (the HOG search's Detector,
    // in search_job::kept), so that a check box recombines them instead of
    // searching again; such a search also runs on the calling thread when
    // no handler asked for it (the command line's photo).
    bool keeps_levels;

    // Reads into `models` what the engine needs from the working directory,
    // when it is chosen.
    //   throws: std::exception whose text names the file that is missing or
    //           damaged; `models` is then unchanged.
    void (*load)(search_models& models);

    // ensures: returns the work of one search of request.photo (for
    //          search_threads::start, or to run on the calling thread).
    //   throws: std::exception when the search cannot start: its models
    //           cannot be read, or the photo is larger than it may take on.
    search_job::work (*work)(const window_search_request& request);
};

// ensures: returns the window's description of `engine`.
const window_engine& window_engine_of(search_engine engine);

}  // namespace velmar

#endif
