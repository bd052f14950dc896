/*
 * Runs each face search on its own thread and shares its state through a job object. Starting a
 * search cancels the earlier ones, joins those that have ended, then launches a thread that stores
 * faces or an error text in the job, marks it finished and tells the listener. The list, the
 * thread and the caller each hold the job by shared pointer, so it lives until the last of them
 * lets go.
 */
#include "search_thread.h"

#include <exception>

namespace velmar {

// The search's thread writes the flag, the faces and the error under one lock, so once this
// returns true the other two are in place.
bool search_job::finished() const
{
    const std::lock_guard<std::mutex> lock(mutex_);
    return finished_;
}

std::vector<face> search_job::faces() const
{
    const std::lock_guard<std::mutex> lock(mutex_);
    return faces_;
}

std::string search_job::error() const
{
    const std::lock_guard<std::mutex> lock(mutex_);
    return error_;
}

search_threads::~search_threads()
{
    cancel_all();
    // One deadline serves the whole list: if the first search takes 900 ms to end, the next has
    // about 100 ms left.
    const auto end = std::chrono::steady_clock::now() + patience;
    for (auto& r : threads_) {
        while (!r.job->finished() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Destroying a std::thread that is still joinable ends the program, so each one is either
        // joined or detached here.
        if (r.job->finished())
            r.thread.join();
        else
            r.thread.detach();
    }
}

std::shared_ptr<search_job> search_threads::start(face_search search,
                                                  std::shared_ptr<const decoded_photo> photo,
                                                  int threads, notify told)
{
    cancel_all();
    reap();
    std::shared_ptr<search_job> job(new search_job(std::move(search), std::move(photo)));
    // Progress in whole percents, told from whichever team thread crosses one.
    auto last_percent = std::make_shared<std::atomic<int>>(0);
    // The callback is stored inside the job, so it holds a plain pointer; a shared one would make
    // the job own itself and never be freed.
    job->control_.on_progress = [job_ptr = job.get(), told, last_percent](int permille) {
        const int percent = permille / 10;
        int seen = last_percent->load();
        // A failed exchange reloads `seen`, so one thread wins each step. With 3 stored, 57
        // permille gives 5 and is told; a thread arriving with 4 then sees 5 and stays silent.
        while (percent > seen)
            if (last_percent->compare_exchange_weak(seen, percent)) {
                told(*job_ptr);
                return;
            }
    };
    threads_.push_back({job, std::thread([job, threads, told] {
                            std::vector<face> faces;
                            std::string error;
                            try {
                                faces = job->search_.find(*job->photo_, threads, &job->control_);
                            } catch (const std::exception& e) {
                                error = e.what();
                            }
                            {
                                // The lock ends before `told` runs, because the listener may call
                                // finished() or faces(), which take this same non-recursive mutex.
                                const std::lock_guard<std::mutex> lock(job->mutex_);
                                job->faces_ = std::move(faces);
                                job->error_ = std::move(error);
                                job->finished_ = true;
                            }
                            told(*job);
                        })});
    return job;
}

void search_threads::cancel_all()
{
    for (auto& r : threads_)
        r.job->cancel();
}

void search_threads::reap()
{
    for (auto it = threads_.begin(); it != threads_.end();) {
        // The flag is set shortly before the thread returns, so this join waits only for its last
        // notification, not for a search.
        if (it->job->finished()) {
            it->thread.join();
            it = threads_.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace velmar
