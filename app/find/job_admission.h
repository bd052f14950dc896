#ifndef VELMAR_APP_FIND_JOB_ADMISSION_H
#define VELMAR_APP_FIND_JOB_ADMISSION_H

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

// Which of the images being worked on concurrently may run their detection
// now: jobs are admitted in ticket order while the summed memory estimate of
// the running jobs stays within a budget.
namespace velmar::find {

class job_admission {
public:
    // requires: budget > 0
    explicit job_admission(std::uint64_t budget);

    // Blocks until job `ticket` may run with an estimate of `bytes`.
    //   requires: every ticket 0, 1, 2, ... enters exactly once (from any
    //             thread), and a job that entered leaves.
    //   ensures: returns true once every lower ticket has entered and either
    //            no job is running or the running estimates plus `bytes` stay
    //            within the budget (so a job larger than the budget runs
    //            alone); the job then counts as running. Returns false at
    //            once, admitting nothing, after stop().
    bool enter(std::size_t ticket, std::uint64_t bytes);

    // The job admitted with `bytes` has finished.
    void leave(std::uint64_t bytes);

    // Wakes every waiting enter(), which then returns false, as do all later ones.
    void stop();

    // ensures: returns the highest summed estimate of running jobs so far.
    std::uint64_t peak() const;

private:
    const std::uint64_t budget_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t next_ticket_ = 0;
    std::size_t running_ = 0;
    std::uint64_t used_ = 0;
    std::uint64_t peak_ = 0;
    bool stopped_ = false;
};

}  // namespace velmar::find

#endif
