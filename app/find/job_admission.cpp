/*
 * Gates jobs with one mutex and one condition variable: enter() waits until its ticket is next and
 * its estimate fits, while leave() and stop() change the shared state and wake the waiters to test
 * it again.
 */
#include "job_admission.h"

#include <algorithm>

namespace velmar::find {

job_admission::job_admission(std::uint64_t budget) : budget_(budget) {}

bool job_admission::enter(std::size_t ticket, std::uint64_t bytes)
{
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] {
        // With a budget of 100 and 60 in use, a job of 50 waits, and a later one of 10 waits
        // behind it, as only next_ticket_ is let in.
        return stopped_ ||
               (ticket == next_ticket_ && (running_ == 0 || used_ + bytes <= budget_));
    });
    if (stopped_)
        return false;
    ++next_ticket_;
    ++running_;
    used_ += bytes;
    peak_ = std::max(peak_, used_);
    changed_.notify_all();  // the next ticket may fit as well
    return true;
}

void job_admission::leave(std::uint64_t bytes)
{
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        --running_;
        // `bytes` has to be the amount given to enter(), or used_ drifts.
        used_ -= bytes;
    }
    changed_.notify_all();
}

void job_admission::stop()
{
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopped_ = true;
    }
    changed_.notify_all();
}

std::uint64_t job_admission::peak() const
{
    const std::lock_guard<std::mutex> lock(mutex_);
    return peak_;
}

}  // namespace velmar::find
