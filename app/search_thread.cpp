/*
 * Runs each search on a thread of its own and hands its outcome over through a shared job.
 * Starting a search cancels the earlier ones and joins those that have ended; the others stay
 * listed until a later start or the destructor. The job's mutex guards the outcome, while progress
 * and cancelling go through its run_control.
 */
#include "search_thread.h"

#include <exception>

#include <malloc.h>

namespace velmar {

bool search_job::finished() const
{
    // finished_ is set under the same lock as the faces, error and kept value, so once this
    // returns true they are all in place.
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

std::any search_job::kept() const
{
    const std::lock_guard<std::mutex> lock(mutex_);
    return kept_;
}

search_threads::~search_threads()
{
    cancel_all();
    // One deadline serves all the searches: with three still running, the waiting ends after about
    // 1000 ms in total.
    const auto end = std::chrono::steady_clock::now() + patience;
    for (auto& r : threads_) {
        while (!r.job->finished() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // A std::thread destroyed while joinable ends the program, so each is joined or detached.
        // A detached one holds its own reference to the job.
        if (r.job->finished())
            r.thread.join();
        else
            r.thread.detach();
    }
}

search_job::work face_search_work(face_search search, std::shared_ptr<const decoded_photo> photo, int threads)
{
    // The closure owns the search and a share of the photo, so both outlive a caller that moves on
    // to another photo.
    return [search = std::move(search), photo = std::move(photo), threads](run_control& control, std::any&) {
        return search.find(*photo, threads, &control);
    };
}

std::shared_ptr<search_job> search_threads::start(face_search search,
                                                  std::shared_ptr<const decoded_photo> photo,
                                                  int threads, notify told)
{
    return start(face_search_work(std::move(search), std::move(photo), threads), std::move(told));
}

std::shared_ptr<search_job> search_threads::start(search_job::work w, notify told)
{
    cancel_all();
    reap();
    std::shared_ptr<search_job> job(new search_job(std::move(w)));
    // Progress in whole percents, told from whichever team thread crosses one.
    auto last_percent = std::make_shared<std::atomic<int>>(0);
    // A raw pointer, since a shared one stored inside the job would keep the job alive forever.
    // The thread's own reference keeps it valid while the work runs.
    job->control_.on_progress = [job_ptr = job.get(), told, last_percent](int permille) {
        const int percent = permille / 10;
        int seen = last_percent->load();
        // At permille 57 the percent is 5. If two threads both bring 5 while 4 is stored, one
        // exchange succeeds and tells; the other reloads 5 into seen and leaves the loop.
        while (percent > seen)
            if (last_percent->compare_exchange_weak(seen, percent)) {
                told(*job_ptr);
                return;
            }
    };
    threads_.push_back({job, std::thread([job, told] {
                            std::vector<face> faces;
                            std::string error;
                            std::any kept;
                            try {
                                faces = job->work_(job->control_, kept);
                            } catch (const std::exception& e) {
                                error = e.what();
                            }
                            // What the search freed goes back to the system, not
                            // to this thread's arena of the allocator, which no other
                            // thread would use again.
                            ::malloc_trim(0);
                            {
                                const std::lock_guard<std::mutex> lock(job->mutex_);
                                job->faces_ = std::move(faces);
                                job->error_ = std::move(error);
                                job->kept_ = std::move(kept);
                                job->finished_ = true;
                            }
                            // Called after the lock is released, because a callback that asks for
                            // finished() or faces() takes the same mutex.
                            told(*job);
                        })});
    return job;
}

bool search_threads::busy() const
{
    for (const auto& r : threads_)
        if (!r.job->finished())
            return true;
    return false;
}

void search_threads::cancel_all()
{
    for (auto& r : threads_)
        r.job->cancel();
}

void search_threads::reap()
{
    for (auto it = threads_.begin(); it != threads_.end();) {
        if (it->job->finished()) {
            // The search has ended, so the join waits at most for the thread's last told call to
            // return.
            it->thread.join();
            it = threads_.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace velmar
