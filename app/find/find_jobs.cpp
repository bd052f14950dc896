#include "find_jobs.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include <dlib/array2d.h>
#include <omp.h>

#include "detection/image_budget.h"
#include "detection/neural_finder.h"
#include "imageio/load_image.h"
#include "imageio/orientation.h"
#include "imageio/thumbnail_sink.h"
#include "contact_sheet.h"

namespace velmar::find {

job_plan plan_jobs(unsigned requested_jobs, std::size_t images, unsigned cores,
                   std::uint64_t memory_budget)
{
    cores = std::max(cores, 1u);
    job_plan plan;
    plan.jobs = requested_jobs > 0 ? requested_jobs : cores;
    if (images < plan.jobs)
        plan.jobs = static_cast<unsigned>(std::max<std::size_t>(images, 1));
    plan.team = std::max(1u, cores / plan.jobs);
    plan.memory_budget = memory_budget;
    return plan;
}

namespace {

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

// ensures: returns the faces of `stored` searched as it is seen upright (see
//          velmar::photo_orientation of `path`), with boxes in the stored grid.
std::vector<velmar::face> find_faces_upright(const velmar::model_bank& bank,
                                             const dlib::array2d<unsigned char>& stored,
                                             const std::string& path)
{
    const int orientation = velmar::photo_orientation(path);
    if (orientation == 1)
        return velmar::find_faces(bank, stored);
    dlib::array2d<unsigned char> upright;
    velmar::turn_upright(stored, orientation, upright);
    std::vector<velmar::face> faces = velmar::find_faces(bank, upright);
    for (auto& face : faces)
        face.rect = velmar::to_stored_grid(face.rect, orientation, stored.nc(), stored.nr());
    return faces;
}

// ensures: loads the image at `path` into `image` as velmar::load_image does
//          and, when `thumbnail` is set, makes its thumbnail (see
//          thumbnail_sink) from the same decode.
template <typename image_type>
void load_with_thumbnail(image_type& image, const std::string& path, const velmar::size_check& check,
                         dlib::array2d<dlib::rgb_pixel>* thumbnail)
{
    if (!thumbnail) {
        velmar::load_image(image, path, check);
        return;
    }
    velmar::dlib_image_sink<image_type> pixels(image, {});
    velmar::thumbnail_sink sink(pixels, thumbnail_side);
    velmar::load_image(sink, path, check);
    sink.take(*thumbnail);
}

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

std::uint64_t find_all(const velmar::model_bank& bank, velmar::level_options options,
                       const std::vector<std::string>& images, const job_plan& plan,
                       const std::function<void(std::size_t)>& waiting,
                       const std::function<void(std::size_t, image_outcome&)>& deliver)
{
    job_admission admission(std::max<std::uint64_t>(plan.memory_budget, 1));
    outcome_slots outcomes(images.size());
    std::atomic<std::size_t> next{0};

    const auto work = [&] {
        omp_set_num_threads(static_cast<int>(plan.team));
        for (;;) {
            const std::size_t index = next.fetch_add(1);
            if (index >= images.size())
                return;
            image_outcome outcome;
            dlib::array2d<unsigned char> image;
            dlib::array2d<dlib::rgb_pixel> colour;  // the face net's input
            dlib::array2d<dlib::rgb_pixel> thumbnail;
            dlib::array2d<dlib::rgb_pixel>* const thumbnail_wanted =
                plan.sheet.empty() ? nullptr : &thumbnail;
            std::uint64_t bytes = 0;
            try {
                if (plan.net) {
                    load_with_thumbnail(colour, images[index], plan.image_check, thumbnail_wanted);
                    outcome.width = colour.nc();
                    outcome.height = colour.nr();
                    bytes = velmar::detection_bytes(colour.size(), options.find_small,
                                                    options.find_very_small,
                                                    velmar::search_engine::neural);
                } else {
                    load_with_thumbnail(image, images[index], plan.image_check, thumbnail_wanted);
                    outcome.width = image.nc();
                    outcome.height = image.nr();
                    bytes = velmar::detection_bytes(image.size(), options.find_small,
                                                    options.find_very_small);
                }
            } catch (const std::exception& e) {
                outcome.error = e.what();
            }
            if (!admission.enter(index, bytes))
                return;
            if (outcome.error.empty()) {
                try {
                    // Crops are cut from the image, which the in-place search
                    // would overwrite.
                    const bool keep = !plan.crops.folder.empty();
                    outcome.faces =
                        plan.net ? velmar::find_faces_neural(*plan.net, colour, options,
                                                             static_cast<int>(plan.team))
                        : plan.upright ? find_faces_upright(bank, image, images[index])
                        : keep         ? velmar::find_faces(bank, image)
                                       : velmar::find_faces_in_place(bank, image);
                    if (keep && !plan.net && !outcome.faces.empty()) {
                        // The search decodes grey; crops are in colour, read
                        // once more for the photos that have faces (grey
                        // still when the colour image is not of the same size).
                        try {
                            velmar::load_image(colour, images[index], plan.image_check);
                        } catch (const std::exception&) {
                            colour.clear();
                        }
                        if (colour.nc() != image.nc() || colour.nr() != image.nr())
                            colour.clear();
                    }
                    if (keep && (plan.net || colour.size() > 0))
                        write_crops(colour, images[index], outcome.faces, plan.crops);
                    else if (keep)
                        write_crops(image, images[index], outcome.faces, plan.crops);
                    if (thumbnail_wanted)
                        write_thumbnail(thumbnail, plan.sheet, images[index]);
                } catch (const std::exception& e) {
                    outcome.error = e.what();
                }
            }
            image.clear();
            colour.clear();
            admission.leave(bytes);
            outcomes.put(index, std::move(outcome));
        }
    };

    {
        worker_threads workers(admission);
        for (unsigned j = 0; j < plan.jobs; ++j)
            workers.start(work);
        try {
            for (std::size_t i = 0; i < images.size(); ++i) {
                waiting(i);
                image_outcome outcome = outcomes.take(i);
                deliver(i, outcome);
            }
        } catch (...) {
            next = images.size();  // no worker starts another image
            throw;
        }
    }
    return admission.peak();
}

job_admission::job_admission(std::uint64_t budget) : budget_(budget) {}

bool job_admission::enter(std::size_t ticket, std::uint64_t bytes)
{
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] {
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
