#ifndef VELMAR_APP_WIN_H
#define VELMAR_APP_WIN_H

#include <any>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <dlib/geometry/rectangle.h>
#include <dlib/gui_widgets.h>

#include "detection/detector.h"
#include "detection/face_search.h"
#include "detection/model_bank.h"
#include "search_thread.h"
#include "window_engines.h"

namespace velmar {

// The main window: a "File" menu (Load, Save XML, Quit), a "Detector" menu
// that chooses the engine ("HOG detectors", the default, "Neural network"
// or "YuNet"), the two scale options "Find small faces" and "Find very small
// faces", the engine in use, a scrollable view of the current image with one
// red box per face, and the count label under it.
//
// Every handler runs on dlib's GUI event thread with the window's mutex held.
// With the HOG detectors the window owns at most one Detector, built for the
// image in `filename` and the option states of the moment it was built.
// A search that a handler starts (Load, a check box, an engine) runs on a
// thread of its own (search_threads), with either engine: the label says
// that it runs (with the net, its progress) until its faces arrive, and a
// new photo, option or engine, or closing the window, supersedes it; a
// search left behind never reaches the screen. One search runs at a time: a
// HOG search cannot be stopped midway, so a new one waits for it to end,
// and of the searches asked for meanwhile only the last one runs. A search
// started by a call from another thread (set_filename, choose_engine: the
// command line's photo, before the window is shown) runs the HOG detectors
// on the calling thread, as the net's search runs on its own.
// The window decodes each photo once (velmar::load_image) and keeps it in
// grey for the Detectors and in colour for the net; it keeps the model bank
// read from the working directory while the model files are unchanged
// (model_bank_cache).
//
// Invariant after every operation: the image shown, the file name, the list of
// faces, the boxes drawn and the count text describe the same image (or no
// image: the state at start); while a neural search runs, the list of faces
// is empty and the label says that it runs. With YuNet the check boxes
// name the smallest faces sought, as velmar-find's --small and --very-small
// do for it: 40 pixels with "Find small faces", 20 with "Find very small
// faces", 80 with neither.
class win : public dlib::drawable_window {
public:
    // Builds the window hidden, 800 by 600, titled "Velmar Face finder v "
    // followed by the version (VELMAR_VERSION, from CMakeLists.txt),
    // with "Find small faces" checked, "Find very small faces" unchecked and the
    // label "Faces found: ".
    //   throws: dlib::gui_error when no X display can be reached.
    win();

    // Deletes the Detector and closes the window.
    ~win() override;

    // Loads the image at `name`, shows it, builds a Detector for it with the
    // current option states (the model bank kept or read again, see above),
    // detects and shows one red box per face and the count "Faces found: N".
    //   ensures: if the file cannot be read as an image, or is larger than
    //            the detection at the chosen options may take on (see
    //            detection/image_budget.h), nothing changes.
    //            If it can, the image is shown and current_filename() == name; when
    //            building the Detector or detecting then fails, current_faces() is
    //            empty, no box is drawn and the label reads "Faces found: 0".
    //            Catches every std::exception and writes its reason as one line
    //            "Cannot process NAME: REASON" to standard error.
    void set_filename(const std::string& name);

    // Writes the current file name and faces as an XML image dataset to the
    // file `name` (see dataset/xml_dataset.h), replacing a regular file in
    // one step (temporary file, fsync, rename; its mode kept, links written
    // through). Changes no window state. A file name the dataset cannot hold
    // is left out (a dataset without images) and said so on standard error.
    //   ensures: when no photo is loaded, its search still runs, or the
    //            file cannot be written, nothing is written (an existing file
    //            keeps its bytes) and a message box titled save_message_title
    //            says why, the same line going to standard error.
    void save_xml_file(const std::string& name);

    // The title of the message boxes that Save XML shows.
    static constexpr const char* save_message_title = "Save XML";

    // Makes `engine` the one that searches, as its item in the "Detector"
    // menu does, and searches the current photo again with it.
    //   ensures: choosing the engine in use changes nothing. The neural
    //            network's model (neural_model_file) or YuNet's
    //            (yunet_model_file), from the working directory, is read
    //            when it is chosen; when it cannot be read, a message box
    //            titled detector_message_title says why (the same line going
    //            to standard error) and the engine in use stays.
    void choose_engine(search_engine engine);

    // The title of the message box that a model the net cannot use shows.
    static constexpr const char* detector_message_title = "Detector";

    // The text of the label that shows the engine in use.
    static std::string engine_text(search_engine engine);

    // One item of the menu bar: its menu's name and key, its own text and
    // key, and what choosing it does.
    struct menu_entry {
        const char* menu;
        char menu_key;
        const char* item;
        char key;
        void (win::*chosen)();
    };
    // ensures: returns the menu bar's items, menu by menu, in the order
    //          they are shown; the window builds its menus from them.
    static std::vector<menu_entry> menu_entries();

    // The names of the check boxes.
    static constexpr const char* small_faces_name = "Find small faces";
    static constexpr const char* very_small_faces_name = "Find very small faces";

    // Read-only views of the window's state (each takes the window's mutex).
    std::vector<dlib::rectangle> current_faces() const;
    std::string current_filename() const;
    std::string count_text() const;
    std::size_t overlay_count() const;
    // ensures: returns the number of detectors of the current Detector's sets
    //          for levels 0, 1 and 2, or {0, 0, 0} when there is none.
    std::vector<std::size_t> detector_set_sizes() const;
    search_engine current_engine() const;
    // ensures: returns whether a search of the current photo runs or waits
    //          to run.
    bool searching() const;

    // The widgets, for inspection.
    const dlib::menu_bar& menu() const { return mbar; }
    const dlib::image_display& image_view() const { return display; }
    const dlib::check_box& small_faces_box() const { return small_box; }
    const dlib::check_box& very_small_faces_box() const { return very_small_box; }
    const dlib::label& faces_label() const { return count_label; }
    const dlib::label& engine_label() const { return engine_shown; }

private:
    // Relayout: the display spans the width down to 15 pixels above the bottom,
    // the label sits in that strip, the boxes stay under the menu bar, and the
    // menu bar spans the width.
    void on_window_resized() override;

    void file_load();
    void load_image_file(const std::string& name);
    void save_xml();
    void exit();
    void small_change();
    void very_small_change();
    void detector_hog();
    void detector_neural();
    void detector_yunet();

    // A search's progress or end, posted from its thread; or a nudge.
    void on_user_event(void* p, int i) override;

    // Asks for the whole window to be drawn again a moment from now, from
    // the event thread's side (see win.cpp).
    void nudge_later();

    // The levels the two boxes ask for.
    level_options chosen_levels() const;

    // Drops the current faces and Detector, cancels a running search, and
    // searches the kept photo with the engine in use.
    void search_again();

    // What a search of the kept photo with the boxes' levels starts from.
    window_search_request search_request();

    // Starts the search of the engine in use (window_engine::work) on a
    // thread of its own (searches).
    void start_search();

    // Runs that search on the calling thread and takes its faces.
    void search_here();

    // Keeps the Detector a search kept beside its faces, if any.
    void keep_levels(const std::any& kept);

    // The "Detector" menu's item of `engine`.
    static menu_entry detector_entry(search_engine engine, void (win::*chosen)());

    // What a search's thread calls to post its progress and end to this
    // window (to no one once it is gone).
    search_threads::notify told_to_window() const;

    // Sets the label a search shows while it runs, before its first progress.
    void show_search_started();

    // Marks the handler running on the event thread while it lives: the
    // searches it starts run off that thread.
    struct from_handler;

    // The common part of the two option handlers; `level_present` tells
    // whether the current Detector holds the set the changed box asks for.
    void option_changed(bool level_present);

    // Adds one red box per face, in one list, to the overlays (cleared by the
    // caller) and sets the count text.
    void show_faces();

    model_bank_cache models{""};
    std::shared_ptr<Detector> detector;
    dlib::menu_bar mbar;
    dlib::image_display display;
    dlib::check_box small_box;
    dlib::check_box very_small_box;
    dlib::label count_label;
    std::string filename;
    std::vector<dlib::rectangle> faces;

    dlib::label engine_shown;
    search_engine engine = search_engine::hog;
    int threads;          // the OpenMP team of a search: the budget main set
    search_models nets;   // the nets read when they were chosen
    // `filename`'s photo as loaded: in grey for the Detectors, in colour for
    // the net.
    std::shared_ptr<const decoded_photo> photo;
    bool in_handler = false;  // a handler of the event thread runs (from_handler)
    bool pending = false;     // a search waits for the one running to end
    // Where a search's thread posts its events: to this window while it
    // lives, to no one after.
    struct event_post;
    std::shared_ptr<event_post> events;
    std::shared_ptr<search_job> search;  // the search of the current photo, if any
    search_threads searches;             // last: its threads end before the rest goes
};

}  // namespace velmar

#endif
