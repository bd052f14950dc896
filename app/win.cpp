#include "win.h"

#include <algorithm>
#include <any>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>

#include <omp.h>

#include "app/version.h"
#include "app/window_engines.h"
#include "detection/image_budget.h"
#include "dataset/xml_dataset.h"
#include "imageio/decoded_photo.h"

namespace velmar {

namespace {

// Height of the strip under the image that holds the count label.
constexpr long label_strip = 15;

// One line on standard error, the reason cut at its first line feed.
void report_failure(const std::string& name, const std::string& what)
{
    // Without a line feed, find returns npos and substr keeps the whole text.
    const std::string reason = what.substr(0, what.find('\n'));
    std::fprintf(stderr, "Cannot process %s: %s\n", name.c_str(), reason.c_str());
}

void report_failure(const std::string& name, const std::exception& e)
{
    report_failure(name, std::string(e.what()));
}

}  // namespace

namespace {

// What a nudge posts (win::nudge_later), and after how long.
char nudge_marker;
constexpr std::chrono::milliseconds nudge_delay{100};

}  // namespace

struct win::from_handler {
    explicit from_handler(win& w) : w_(w), was_(w.in_handler) { w_.in_handler = true; }
    ~from_handler() { w_.in_handler = was_; }
    from_handler(const from_handler&) = delete;
    from_handler& operator=(const from_handler&) = delete;

private:
    win& w_;
    const bool was_;
};

// Link between the search threads and the window, held by shared pointer so that a search
// outliving the window still has something valid to call. The mutex is held during the whole post,
// so close() waits for a post under way, and later posts find no target and do nothing.
struct win::event_post {
    std::mutex mutex;
    dlib::base_window* target;

    void post(void* p)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (target)
            target->trigger_user_event(p, 0);
    }
    void close()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        target = nullptr;
    }
};

win::win()
    : drawable_window(true, false),
      mbar(*this),
      display(*this),
      small_box(*this),
      very_small_box(*this),
      count_label(*this),
      engine_shown(*this),
      threads(omp_get_max_threads()),
      events(std::make_shared<event_post>())
{
    events->target = this;
    // Each menu's entries follow one another.
    const std::vector<menu_entry> entries = menu_entries();
    const auto opens_menu = [&](std::size_t i) {
        return i == 0 || std::strcmp(entries[i].menu, entries[i - 1].menu) != 0;
    };
    unsigned long menus = 0;
    for (std::size_t i = 0; i < entries.size(); ++i)
        menus += opens_menu(i);
    mbar.set_number_of_menus(menus);
    unsigned long menu = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const menu_entry& entry = entries[i];
        if (opens_menu(i)) {
            menu = i == 0 ? 0 : menu + 1;
            mbar.set_menu_name(menu, entry.menu, entry.menu_key);
        }
        mbar.menu(menu).add_menu_item(dlib::menu_item_text(entry.item, *this, entry.chosen, entry.key));
    }

    set_size(800, 600);

    small_box.set_pos(5, mbar.bottom() + 2);
    very_small_box.set_pos(small_box.right() + 10, mbar.bottom() + 2);
    small_box.set_click_handler(*this, &win::small_change);
    very_small_box.set_click_handler(*this, &win::very_small_change);
    small_box.set_name(small_faces_name);
    very_small_box.set_name(very_small_faces_name);
    small_box.set_checked();

    // The display's top edge is fixed here, once, from the box as its caption
    // sized it.
    display.set_pos(0, small_box.bottom() + 2);

    count_label.set_text("Faces found: ");
    engine_shown.set_text(engine_text(engine));
    set_title("Velmar Face finder v " VELMAR_VERSION);
    display.disable_overlay_editing();

    on_window_resized();
}

// Order matters: closing the link first keeps search threads from posting to a window being
// destroyed. The cancel only asks the searches to stop; the waiting is done by the destructor of
// `searches`, which runs before those of the other members because it is declared last. dlib wants
// the window closed in the derived destructor, so that no event reaches a half-destroyed object.
win::~win()
{
    events->close();
    searches.cancel_all();
    detector.reset();
    close_window();
}

void win::on_window_resized()
{
    // The menu bar is the one widget that follows the window's width by
    // itself; let it.
    drawable_window::on_window_resized();

    unsigned long width = 0, height = 0;
    get_size(width, height);
    const long w = static_cast<long>(width);
    const long h = static_cast<long>(height);

    // The height left after the top edge and the label strip: with a height of 600 and a top of
    // 40, 600 - 40 - 15 = 545. A window too short for both gives 0 instead of a negative height.
    display.set_size(w, std::max(0L, h - display.top() - label_strip));
    small_box.set_size(110, 15);
    very_small_box.set_size(130, 15);
    count_label.set_pos(5, display.bottom() + 1);
    small_box.set_pos(5, mbar.bottom() + 2);
    very_small_box.set_pos(small_box.right() + 10, mbar.bottom() + 2);
    engine_shown.set_pos(very_small_box.right() + 20, mbar.bottom() + 2);
}

void win::set_filename(const std::string& name)
{
    try {
        // One decode: colour for the display and the net, grey for the
        // Detectors.
        auto loaded_photo = std::make_shared<decoded_photo>();
        photo_wants wants;
        wants.colour = true;
        load_photo(*loaded_photo, name, search_check(default_image_budget(), {engine, chosen_levels(), false}),
                   wants);
        // A search of the previous photo ends here.
        search.reset();
        searches.cancel_all();
        filename = name;
        {
            const dlib::auto_mutex lock(wm);
            display.set_image(loaded_photo->colour);
        }
        photo = std::move(loaded_photo);
        // From here on the previous image's faces are gone, whatever fails.
        search_again();
    } catch (const std::exception& e) {
        // The window shows no errors: the reason goes to standard error and
        // the window shows what it holds.
        report_failure(name, e);
    }
}

void win::load_image_file(const std::string& name)
{
    const from_handler handler(*this);
    set_filename(name);
}

void win::file_load()
{
    dlib::open_file_box(*this, &win::load_image_file);
}

void win::small_change()
{
    const from_handler handler(*this);
    option_changed(detector && !detector->detector_set(1).empty());
}

void win::very_small_change()
{
    const from_handler handler(*this);
    option_changed(detector && !detector->detector_set(2).empty());
}

void win::option_changed(bool level_present)
{
    // With the HOG detectors (an engine that keeps its levels) the boxes act
    // on a photo whose Detector was built or is being built; after a failed
    // one they do nothing until an image is loaded again.
    const bool keeps_levels = window_engine_of(engine).keeps_levels;
    if (keeps_levels ? !detector && !searching() : !photo)
        return;
    if (!keeps_levels || !level_present || searching()) {
        search_again();
        return;
    }
    faces.clear();
    display.clear_overlay();
    try {
        detector->change_levels(faces, small_box.is_checked(), very_small_box.is_checked());
    } catch (const std::exception& e) {
        detector.reset();
        faces.clear();
        report_failure(filename, e);
    }
    show_faces();
}

level_options win::chosen_levels() const
{
    return {small_box.is_checked(), very_small_box.is_checked()};
}

win::menu_entry win::detector_entry(search_engine engine, void (win::*chosen)())
{
    const window_engine& described = window_engine_of(engine);
    return {"Detector", 'D', described.name, described.key, chosen};
}

std::vector<win::menu_entry> win::menu_entries()
{
    return {
        {"File", 'F', "Load", 'L', &win::file_load},
        {"File", 'F', "Save XML", 'S', &win::save_xml},
        {"File", 'F', "Quit", 'Q', &win::exit},
        detector_entry(search_engine::hog, &win::detector_hog),
        detector_entry(search_engine::neural, &win::detector_neural),
        detector_entry(search_engine::yunet, &win::detector_yunet),
    };
}

std::string win::engine_text(search_engine engine)
{
    return std::string("Detector: ") + window_engine_of(engine).name;
}

void win::detector_hog()
{
    const from_handler handler(*this);
    choose_engine(search_engine::hog);
}

void win::detector_neural()
{
    const from_handler handler(*this);
    choose_engine(search_engine::neural);
}

void win::detector_yunet()
{
    const from_handler handler(*this);
    choose_engine(search_engine::yunet);
}

void win::choose_engine(search_engine chosen)
{
    if (chosen == engine)
        return;
    const window_engine& wanted = window_engine_of(chosen);
    try {
        wanted.load(nets);
    } catch (const std::exception& e) {
        const std::string message = std::string(wanted.subject) + " cannot be used: " + e.what() + "\n" +
                                    window_engine_of(engine).stays + " in use.";
        std::fprintf(stderr, "%s\n", message.substr(0, message.find('\n')).c_str());
        dlib::message_box(detector_message_title, message);
        return;
    }
    engine = chosen;
    engine_shown.set_text(engine_text(engine));
    on_window_resized();
    if (photo)
        search_again();
}

void win::search_again()
{
    search.reset();
    searches.cancel_all();
    detector.reset();
    faces.clear();
    display.clear_overlay();
    pending = false;
    if (in_handler || !window_engine_of(engine).keeps_levels) {
        // A search still running (cancelled, or a HOG search, which runs to
        // its end) is waited for, so that searches never pile up.
        if (in_handler && searches.busy()) {
            pending = true;
            show_search_started();
            return;
        }
        start_search();
        return;
    }
    try {
        search_here();
    } catch (const std::exception& e) {
        // A failed rebuild or detection leaves no faces and no Detector.
        detector.reset();
        faces.clear();
        report_failure(filename, e);
    }
    show_faces();
}

search_threads::notify win::told_to_window() const
{
    return [events = events](const search_job& job) { events->post(const_cast<search_job*>(&job)); };
}

void win::show_search_started()
{
    // The net tells its progress; the HOG detectors cannot.
    count_label.set_text(window_engine_of(engine).tells_progress ? "Searching for faces: 0%" : "Searching for faces");
}

window_search_request win::search_request()
{
    return {&models, &nets, chosen_levels(), filename, photo, threads};
}

void win::start_search()
{
    try {
        search_job::work work = window_engine_of(engine).work(search_request());
        // Under the window's mutex, and the label first: a search started
        // from another thread than the event thread may end before start
        // returns, and its event must find it in `search`.
        const dlib::auto_mutex lock(wm);
        show_search_started();
        search = searches.start(std::move(work), told_to_window());
    } catch (const std::exception& e) {
        report_failure(filename, e);
        faces.clear();
        show_faces();
    }
}

void win::search_here()
{
    run_control control;
    std::any kept;
    for (const auto& face : window_engine_of(engine).work(search_request())(control, kept))
        faces.push_back(face.rect);
    keep_levels(kept);
}

void win::keep_levels(const std::any& kept)
{
    if (kept.has_value())
        detector = std::any_cast<std::shared_ptr<Detector>>(kept);
}

void win::nudge_later()
{
    // dlib's event thread waits for the display's connection to become
    // readable; an Xlib call of another thread can take the events that the
    // last update caused off the connection first, and they then wait in
    // Xlib's queue until some new event arrives (the pointer moving). A
    // second redraw a moment later, asked for from a thread that makes no
    // other Xlib call, brings new events on the connection, and with them
    // the waiting ones.
    std::thread([events = events] {
        std::this_thread::sleep_for(nudge_delay);
        events->post(&nudge_marker);
    }).detach();
}

void win::on_user_event(void* p, int i)
{
    if (p == &nudge_marker) {
        unsigned long width = 0, height = 0;
        get_size(width, height);
        invalidate_rectangle(dlib::rectangle(0, 0, static_cast<long>(width) - 1, static_cast<long>(height) - 1));
        return;
    }
    if (!search || p != search.get()) {
        drawable_window::on_user_event(p, i);
        // A search left behind has ended: the one asked for meanwhile starts.
        if (pending && !searches.busy()) {
            pending = false;
            start_search();
        }
        return;
    }
    if (!search->finished()) {
        if (window_engine_of(engine).tells_progress)
            count_label.set_text("Searching for faces: " + std::to_string(search->permille() / 10) + "%");
        return;
    }
    const std::shared_ptr<search_job> done = std::move(search);
    nudge_later();
    faces.clear();
    if (done->error().empty()) {
        for (const auto& face : done->faces())
            faces.push_back(face.rect);
        keep_levels(done->kept());
    } else {
        report_failure(filename, done->error());
    }
    show_faces();
}

void win::show_faces()
{
    std::vector<dlib::image_display::overlay_rect> boxes;
    boxes.reserve(faces.size());
    for (const auto& face : faces)
        boxes.emplace_back(face, dlib::rgb_alpha_pixel(255, 0, 0, 255));
    // The boxes are added to those already on the display, so a caller that has not cleared the
    // overlay would get the old ones too.
    display.add_overlay(boxes);

    char text[100];
    std::snprintf(text, sizeof(text), "Faces found: %d", static_cast<int>(faces.size()));
    count_label.set_text(text);
}

void win::save_xml()
{
    dlib::save_file_box(*this, &win::save_xml_file);
}

void win::save_xml_file(const std::string& name)
{
    // Each outcome that saves nothing is said in a message box and on
    // standard error.
    auto tell = [&](const std::string& message) {
        std::fprintf(stderr, "%s\n", message.c_str());
        dlib::message_box(save_message_title, message);
    };
    if (filename.empty()) {
        tell("Nothing to save to " + name + ": no photo is loaded.");
        return;
    }
    // Until a search has ended, the photo's faces are not known: saving
    // would write it without them.
    if (search || pending) {
        tell("Nothing saved to " + name + ": the faces of " + filename +
             " are still being searched for; save once they are shown.");
        return;
    }
    if (!xml_can_carry(filename))
        std::fprintf(stderr, "Cannot save %s in %s: %s\n", filename.c_str(), name.c_str(),
                     xml_name_problem(filename).c_str());
    try {
        save_xml_dataset(name, filename, faces);
    } catch (const std::exception& e) {
        tell(std::string("Nothing saved: ") + e.what());
    }
}

void win::exit()
{
    close_window();
}

// Returns a copy made under the window's mutex, so the caller's list does not change with later
// searches.
std::vector<dlib::rectangle> win::current_faces() const
{
    const dlib::auto_mutex lock(wm);
    return faces;
}

std::string win::current_filename() const
{
    const dlib::auto_mutex lock(wm);
    return filename;
}

std::string win::count_text() const
{
    return count_label.text();
}

std::size_t win::overlay_count() const
{
    return display.get_overlay_rects().size();
}

search_engine win::current_engine() const
{
    const dlib::auto_mutex lock(wm);
    return engine;
}

bool win::searching() const
{
    const dlib::auto_mutex lock(wm);
    return search != nullptr || pending;
}

std::vector<std::size_t> win::detector_set_sizes() const
{
    const dlib::auto_mutex lock(wm);
    // There is no Detector before the first photo, after a failed detection, or once a neural
    // search has been started.
    if (!detector)
        return {0, 0, 0};
    return {detector->detector_set(0).size(), detector->detector_set(1).size(),
            detector->detector_set(2).size()};
}

}  // namespace velmar
