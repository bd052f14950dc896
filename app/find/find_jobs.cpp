#include "find_jobs.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <optional>
#include <thread>

#include <malloc.h>

#include <dlib/array2d.h>
#include <dlib/image_loader/image_loader.h>

#include "imageio/decoded_photo.h"
#include "contact_sheet.h"

namespace velmar::find {

job_plan plan_jobs(unsigned requested_jobs, std::size_t images, unsigned cores,
                   std::uint64_t memory_budget)
{
    cores = std::max(cores, 1u);
    job_plan plan;
    plan.jobs = requested_jobs > 0 ? requested_jobs : cores;
    // Capped before the team is worked out, so that few images get larger teams: 3 images on 8
    // cores with 0 requested give 3 jobs of 8 / 3 = 2 threads. With 16 jobs requested for 100
    // images the division gives 0, which is raised to 1.
    if (images < plan.jobs)
        plan.jobs = static_cast<unsigned>(std::max<std::size_t>(images, 1));
    plan.team = std::max(1u, cores / plan.jobs);
    plan.memory_budget = memory_budget;
    return plan;
}

namespace {

// The size from which a decoded colour picture's memory is kept for the next
// photo, which a photo of the same size is decoded into. Given back at once,
// a picture below velmar-find's mmap threshold leaves a hole in its worker's
// arena that the next photo's small blocks cut into before its picture is
// asked for, so a worker's first two pictures both took fresh memory (20
// photos of 5 MP, one size: 24,300 page faults against 17,000 kept); one
// above it is mapped afresh for each photo (8 MP of one size: 24,800
// against 14,900, system time 62 against 38 ms). A smaller picture (below
// 1.4 megapixels) costs little either way.
constexpr std::size_t kept_picture_bytes = std::size_t{4} << 20;

// The outcomes that workers have finished and the calling thread has not
// yet delivered, by index.
class outcome_slots {
public:
    explicit outcome_slots(std::size_t count) : slots_(count) {}

    void put(std::size_t index, image_outcome&& outcome)
    {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            slots_[index] = std::move(outcome);
        }
        filled_.notify_all();
    }

    image_outcome take(std::size_t index)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        filled_.wait(lock, [&] { return slots_[index].has_value(); });
        image_outcome outcome = std::move(*slots_[index]);
        // A moved-from optional still holds a value, so the reset is what empties the slot. An
        // index can be taken once; a second take would wait forever.
        slots_[index].reset();
        return outcome;
    }

private:
    std::mutex mutex_;
    std::condition_variable filled_;
    std::vector<std::optional<image_outcome>> slots_;
};

// The worker threads of one run; stopping the admission and joining every
// thread on destruction, however the run ends.
class worker_threads {
public:
    explicit worker_threads(job_admission& admission) : admission_(admission) {}
    ~worker_threads()
    {
        // Has to come before the joins: workers waiting in enter() then return instead of
        // searching on. This also ends the run when starting a later thread throws, where the
        // index counter has not been moved to the end.
        admission_.stop();
        for (auto& thread : threads_)
            thread.join();
    }
    worker_threads(const worker_threads&) = delete;
    worker_threads& operator=(const worker_threads&) = delete;

    template <typename Work>
    void start(Work work)
    {
        threads_.emplace_back(std::move(work));
    }

private:
    job_admission& admission_;
    std::vector<std::thread> threads_;
};

// ensures: writes the crop of each face of the image at `path` (see
//          find_all), skipping a face whose area lies outside the image.
template <typename pixel>
void write_crops(const dlib::array2d<pixel>& image, const std::string& path,
                 const std::vector<velmar::face>& faces, const crop_settings& crops)
{
    for (const auto& face : faces) {
        const dlib::rectangle area = crop_area(face.rect, crops.margin, image.nc(), image.nr());
        if (!area.is_empty())
            write_crop(image, area, crops.size, crops.folder, crop_name(path, face.rect));
    }
}

}  // namespace

std::uint64_t find_all(const velmar::face_search& search,
                       const std::vector<std::string>& images, const job_plan& plan,
                       const std::function<void(std::size_t)>& waiting,
                       const std::function<void(std::size_t, const image_outcome&)>& deliver)
{
    // What a photo's search freed stays with its worker's thread for the next
    // photo, given back (malloc_trim) only when a photo would not fit beside it.
    job_admission admission(std::max<std::uint64_t>(plan.memory_budget, 1), plan.jobs, [] { ::malloc_trim(0); });
    outcome_slots outcomes(images.size());
    std::atomic<std::size_t> next{0};

    const bool crops = !plan.crops.folder.empty();
    velmar::photo_wants wants = search.wants();
    wants.colour = wants.colour || crops || plan.describer;
    wants.orientation = wants.orientation || plan.orientation;
    wants.thumbnail_side = plan.sheet.empty() ? 0 : thumbnail_side;
    const int team = static_cast<int>(plan.team);

    const auto work = [&](std::size_t worker) {
        // The net's memory, kept by this worker from photo to photo.
        velmar::net_buffers buffers;
        velmar::descriptor_buffers descriptor_maps;
        // A large colour picture's memory, also kept: a photo of the same
        // size (one camera's) is decoded into it.
        velmar::decoded_photo photo;
        const auto held = [&] {
            return buffers.bytes() + static_cast<std::uint64_t>(photo.colour.size()) * sizeof(dlib::rgb_pixel);
        };
        const auto release = [&] {
            buffers.release();
            photo.colour.clear();
        };
        for (;;) {
            const std::size_t index = next.fetch_add(1);
            if (index >= images.size())
                return;
            const std::string& path = images[index];
            image_outcome outcome;
            std::uint64_t bytes = 0;
            // The photo is admitted once its header has told its size, before
            // any of its pixels is decoded: the decoded photo counts in the
            // budget with the search's memory.
            bool entered = false, stopped = false;
            const auto enter = [&] {
                // The net's buffers and the picture kept from earlier photos
                // are memory this job holds: they are given back when they are
                // more than its estimate, or when it waits for room beside the
                // running jobs.
                if (held() > bytes)
                    release();
                entered = true;
                stopped = !admission.enter(index, bytes, release, worker, held());
            };
            const velmar::size_check admit = [&](long width, long height) {
                if (plan.image_check)
                    plan.image_check(width, height);
                if (entered)
                    return;
                // The kept picture serves a photo of its own size only.
                if (photo.colour.nc() != width || photo.colour.nr() != height)
                    photo.colour.clear();
                bytes = search.bytes(width, height, team);
                enter();
                if (stopped)
                    throw dlib::image_load_error("the run was stopped");
            };
            // What the worker does now, for a reason that names it.
            const char* doing = "decode it";
            try {
                velmar::load_photo(photo, path, admit, wants);
                outcome.width = photo.width;
                outcome.height = photo.height;
                outcome.orientation = photo.orientation;
                outcome.stamp = photo.stamp;
            } catch (const std::bad_alloc&) {
                outcome.error = std::string("not enough memory to ") + doing;
            } catch (const std::exception& e) {
                outcome.error = e.what();
            }
            // A photo refused before its size was known takes its turn now.
            if (!entered)
                enter();
            if (stopped)
                return;
            if (outcome.error.empty()) {
                try {
                    // Without crops nothing reads the grey picture again.
                    doing = "search it";
                    outcome.faces = crops ? search.find(photo, team, nullptr, &buffers)
                                          : search.find_in_place(photo, team, nullptr, &buffers);
                    doing = "describe its faces";
                    if (plan.describer) {
                        std::vector<velmar::face_to_describe> faces;
                        for (const velmar::face& face : outcome.faces)
                            faces.push_back({face.rect, face.points});
                        outcome.descriptors = plan.describer->describe(photo.colour, faces, descriptor_maps);
                    }
                    doing = "write its crops";
                    if (crops)
                        write_crops(photo.colour, path, outcome.faces, plan.crops);
                    doing = "write its thumbnail";
                    if (!plan.sheet.empty())
                        write_thumbnail(photo.thumbnail, plan.sheet, path);
                } catch (const std::bad_alloc&) {
                    outcome.error = std::string("not enough memory to ") + doing;
                } catch (const std::exception& e) {
                    outcome.error = e.what();
                }
            }
            velmar::decoded_photo kept;
            if (photo.colour.size() * sizeof(dlib::rgb_pixel) >= kept_picture_bytes)
                kept.colour.swap(photo.colour);
            photo = std::move(kept);
            admission.leave(bytes, worker, held());
            outcomes.put(index, std::move(outcome));
        }
    };

    {
        worker_threads workers(admission);
        for (unsigned j = 0; j < plan.jobs; ++j)
            workers.start([&work, j] { work(j); });
        try {
            for (std::size_t i = 0; i < images.size(); ++i) {
                waiting(i);
                deliver(i, outcomes.take(i));
            }
        } catch (...) {
            next = images.size();  // no worker starts another image
            throw;
        }
    }
    return admission.peak();
}

job_admission::job_admission(std::uint64_t budget, std::size_t workers, std::function<void()> give_back)
    : budget_(budget), give_back_(std::move(give_back)), workers_(workers)
{
}

bool job_admission::enter(std::size_t ticket, std::uint64_t bytes,
                          const std::function<void()>& before_waiting, std::size_t worker, std::uint64_t held)
{
    std::unique_lock<std::mutex> lock(mutex_);
    worker_memory* const own = worker < workers_.size() ? &workers_[worker] : nullptr;
    if (own) {
        own->held = std::min(held, own->kept);
        givable_ = givable_ || own->kept > own->held;
    }
    // Its own kept memory is what the job runs in first.
    const auto need = [&] { return own ? std::max(bytes, own->kept) : bytes; };
    const auto room = [&] { return used_ + (idle_kept_ - (own ? own->kept : 0)) + need() <= budget_; };
    if (!stopped_ && !room() && before_waiting) {
        // What the job holds is given back before it waits where it would
        // not fit, before its turn too: the memory it waits for may be its
        // own. Its turn, once come, stays its own: no other ticket may enter
        // meanwhile.
        lock.unlock();
        before_waiting();
        lock.lock();
        if (own) {
            own->held = 0;
            givable_ = givable_ || own->kept > 0;
        }
    }
    // Counted among the waiting until it returns (the count changes only
    // under the lock).
    struct counted {
        std::size_t& count;
        explicit counted(std::size_t& c) : count(c) { ++count; }
        ~counted() { --count; }
    } waiting(waiting_);
    changed_.wait(lock, [&] { return stopped_ || ticket == next_ticket_; });
    for (;;) {
        if (stopped_)
            return false;
        if (room())
            break;
        if (givable_ && give_back_) {
            givable_ = false;
            lock.unlock();
            give_back_();
            lock.lock();
            idle_kept_ = 0;
            for (worker_memory& w : workers_) {
                w.kept = w.held;
                if (!w.running)
                    idle_kept_ += w.kept;
            }
            continue;
        }
        if (running_ == 0)
            break;  // alone, however large
        changed_.wait(lock);
    }
    ++next_ticket_;
    ++running_;
    if (own) {
        own->charged = need();
        idle_kept_ -= own->kept;
        own->running = true;
        used_ += own->charged;
    } else {
        used_ += bytes;
    }
    peak_ = std::max(peak_, used_ + idle_kept_);
    changed_.notify_all();  // the next ticket may fit as well
    return true;
}

void job_admission::leave(std::uint64_t bytes, std::size_t worker, std::uint64_t held)
{
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        --running_;
        if (worker < workers_.size()) {
            worker_memory& w = workers_[worker];
            used_ -= w.charged;
            w.running = false;
            w.kept = w.charged;
            w.held = std::min(held, w.kept);
            idle_kept_ += w.kept;
            givable_ = givable_ || w.kept > w.held;
        } else {
            used_ -= bytes;
        }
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

std::size_t job_admission::waiting() const
{
    const std::lock_guard<std::mutex> lock(mutex_);
    return waiting_;
}

}  // namespace velmar::find
