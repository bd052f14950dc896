#ifndef VELMAR_APP_FIND_FIND_JOBS_H
#define VELMAR_APP_FIND_FIND_JOBS_H

#include <cstddef>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "detection/face_search.h"
#include "imageio/image_sink.h"
#include "recognition/face_describer.h"
#include "face_crops.h"

// Finding the faces of many images at once, on several worker threads within
// a memory budget, with the results handed back in list order.
namespace velmar::find {

// What became of one image.
struct image_outcome {
    std::vector<velmar::face> faces;
    long width = 0;     // the image as loaded, in pixels (0 when it was not)
    long height = 0;
    std::string error;  // why the image was skipped; empty when it was processed
    std::vector<velmar::face_descriptor> descriptors;  // one per face, with a describer
    int orientation = 1;  // the photo's EXIF orientation, with plan.orientation
    velmar::file_stamp stamp;  // the file's as it was opened (decoded_photo::stamp)
};

// How a run shares the machine.
struct job_plan {
    unsigned jobs = 1;                // images worked on at once
    unsigned team = 1;                // OpenMP team of each job's feature extraction
    std::uint64_t memory_budget = 0;  // summed detection_bytes of the jobs running at once
    velmar::size_check image_check;   // refuses an image from its header (none: all taken)
    crop_settings crops;              // folder set: each face also written as a crop
    std::string sheet;                // set: each image's thumbnail written for the contact sheet there
    const velmar::face_describer* describer = nullptr;  // set: each face's descriptor computed
    bool orientation = false;         // set: each photo's EXIF orientation read
};

// ensures: jobs = the requested count (0: `cores`), at most `images` and at
//          least 1; team = max(1, cores / jobs), so jobs * team <= cores
//          whenever jobs <= cores; memory_budget as given.
job_plan plan_jobs(unsigned requested_jobs, std::size_t images, unsigned cores,
                   std::uint64_t memory_budget);

// Finds the faces of every image in `images` with plan.jobs worker threads.
// Each worker does one image after another: admit it once its header has
// told its size, before any pixel is decoded (job_admission of
// plan.memory_budget and search.bytes of the image, which counts the
// decoded photo; an image refused before its size is known takes its turn
// with 0 bytes), load it (velmar::load_photo, once, with plan.image_check),
// search (search.find with an OpenMP team of plan.team), and hand the
// outcome on.
//   ensures: on the calling thread, for every index i in ascending order:
//            waiting(i) is called, then, once image i is done, deliver(i,
//            outcome) with its faces or with the reason it was skipped (the
//            loader's, search's or crop writer's exception text). With
//            plan.crops.folder set, the worker writes each face's crop
//            (write_crop of crop_area, named crop_name) from the colour
//            picture of the same decode, in the stored grid. With plan.sheet
//            set, it writes the image's colour thumbnail, made while the
//            photo is decoded, with write_thumbnail. With plan.describer,
//            the outcome holds each face's descriptor, from the colour
//            picture of the same decode. The faces do not depend on any of
//            these. Returns the highest summed estimate of jobs that ran
//            at once, with what the workers kept between them.
//            If waiting or deliver throws, no further image is started, the
//            workers are joined (images in progress run to their end) and
//            the exception is passed on.
std::uint64_t find_all(const velmar::face_search& search,
                       const std::vector<std::string>& images, const job_plan& plan,
                       const std::function<void(std::size_t)>& waiting,
                       const std::function<void(std::size_t, const image_outcome&)>& deliver);

// Which of the images being worked on concurrently may run their detection
// now: jobs are admitted in ticket order while the summed memory estimate of
// the running jobs, with the memory that workers keep between their jobs,
// stays within a budget.
//
// A job may name the worker that runs it (0 to workers - 1). The memory its
// job freed stays with that worker's thread (the allocator keeps it for the
// thread's next job) and counts in the budget meanwhile, up to the job's
// estimate; the worker's next job reuses it. When a job would not fit beside
// what workers keep, give_back is called (the allocator returns what it
// keeps, malloc_trim), after which a worker keeps only what it said it still
// holds.
class job_admission {
public:
    // requires: budget > 0
    explicit job_admission(std::uint64_t budget, std::size_t workers = 0,
                           std::function<void()> give_back = {});

    // The worker of a job that names none.
    static constexpr std::size_t no_worker = static_cast<std::size_t>(-1);

    // Blocks until job `ticket` may run with an estimate of `bytes`.
    //   requires: every ticket 0, 1, 2, ... enters exactly once (from any
    //             thread), and a job that entered leaves; a worker runs one
    //             job at a time.
    //   ensures: returns true once every lower ticket has entered and either
    //            no job is running and give_back has nothing more to give,
    //            or the running estimates, the memory the other workers keep
    //            and `bytes` (at least what this worker keeps) stay within
    //            the budget (so a job larger than the budget runs alone); the
    //            job then counts as running. Returns false at once, admitting
    //            nothing, after stop(). When the job does not fit as it asks,
    //            whether its turn has come or not, before_waiting (when set)
    //            is called once, on this thread, before it waits: it gives
    //            back what the worker holds. `held`: what the worker holds in
    //            use as it asks (see leave).
    bool enter(std::size_t ticket, std::uint64_t bytes,
               const std::function<void()>& before_waiting = {}, std::size_t worker = no_worker,
               std::uint64_t held = 0);

    // The job admitted with `bytes` (on `worker`) has finished; of its
    // memory the worker still holds `held` bytes in use (buffers kept for its
    // next job), which give_back does not return.
    void leave(std::uint64_t bytes, std::size_t worker = no_worker, std::uint64_t held = 0);

    // Wakes every waiting enter(), which then returns false, as do all later ones.
    void stop();

    // ensures: returns the highest summed estimate of running jobs and kept
    //          memory so far.
    std::uint64_t peak() const;

    // ensures: returns how many enter() calls wait for their turn or for
    //          room now.
    std::size_t waiting() const;

private:
    struct worker_memory {
        std::uint64_t charged = 0;  // the running job's count
        std::uint64_t kept = 0;     // kept from its last job, while it runs none
        std::uint64_t held = 0;     // of that, in use: not given back
        bool running = false;
    };

    const std::uint64_t budget_;
    const std::function<void()> give_back_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t next_ticket_ = 0;
    std::size_t running_ = 0;
    std::uint64_t used_ = 0;
    std::uint64_t idle_kept_ = 0;     // kept by workers that run no job
    bool givable_ = false;            // some worker keeps more than it holds
    std::vector<worker_memory> workers_;
    std::uint64_t peak_ = 0;
    std::size_t waiting_ = 0;
    bool stopped_ = false;
};

}  // namespace velmar::find

#endif
