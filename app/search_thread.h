#ifndef VELMAR_APP_SEARCH_THREAD_H
#define VELMAR_APP_SEARCH_THREAD_H

#include <any>
#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "detection/face_search.h"

namespace velmar {

// One search of one photo, run on a thread of its own while the window's
// event thread stays free. The window reads it only through the handle it
// got from search_threads::start, so a search it has left behind can never
// reach the screen.
class search_job {
public:
    // The search's share of work done, 0 to 1000.
    int permille() const { return control_.permille.load(); }

    // ensures: returns whether the search has ended (found, failed or
    //          cancelled); then faces() and error() hold its outcome.
    bool finished() const;
    std::vector<face> faces() const;
    // Why the search failed; empty when it found its faces.
    std::string error() const;
    // What the search kept beside its faces (the HOG search's Detector), or
    // nothing; once finished.
    std::any kept() const;

    // ensures: the search stops at its next check; finished() follows soon.
    void cancel() { control_.cancelled = true; }
    bool cancelled() const { return control_.cancelled; }

    // What a search does on its thread: it finds the faces, checking
    // `control` for cancelling and telling its progress there, and may keep
    // something in `kept`.
    using work = std::function<std::vector<face>(run_control& control, std::any& kept)>;

private:
    friend class search_threads;
    explicit search_job(work w) : work_(std::move(w)) {}

    const work work_;
    run_control control_;
    mutable std::mutex mutex_;
    bool finished_ = false;
    std::vector<face> faces_;
    std::string error_;
    std::any kept_;
};

// ensures: returns the work of a search of `photo` by `search` on an OpenMP
//          team of `threads`, cancelled through its run_control.
search_job::work face_search_work(face_search search, std::shared_ptr<const decoded_photo> photo, int threads);

// The threads of the searches a window started: each search runs on its own
// thread; a new search cancels the earlier ones.
class search_threads {
public:
    // Called from a search's thread when its progress changes (by at least
    // a percent) and once when it has ended.
    using notify = std::function<void(const search_job& job)>;

    search_threads() = default;
    search_threads(const search_threads&) = delete;
    search_threads& operator=(const search_threads&) = delete;

    // Cancels every search, waits for each up to `patience`, and leaves the
    // ones still running to end by themselves (they touch nothing but their
    // own job; `notify` must stay callable meanwhile).
    ~search_threads();

    // Cancels the running searches and starts `search` over `photo` with an
    // OpenMP team of `threads`.
    //   ensures: returns the new search's job; `told` is called as said for
    //            notify.
    std::shared_ptr<search_job> start(face_search search, std::shared_ptr<const decoded_photo> photo,
                                      int threads, notify told);
    // The same for any search: cancels the running searches and starts `w`.
    std::shared_ptr<search_job> start(search_job::work w, notify told);

    // ensures: returns whether a search started here has not ended yet
    //          (cancelled ones included).
    bool busy() const;

    // Cancels every search.
    void cancel_all();

    // How long the destructor waits for a cancelled search to end.
    static constexpr std::chrono::milliseconds patience{1000};

private:
    struct running {
        std::shared_ptr<search_job> job;
        std::thread thread;
    };
    // Joins the threads whose searches have ended.
    void reap();

    std::list<running> threads_;
};

}  // namespace velmar

#endif
