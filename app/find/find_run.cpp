#include "find_run.h"

#include <functional>
#include <unordered_map>
#include <iostream>
#include <istream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include <omp.h>
#include <sys/stat.h>

#include "dataset/dataset_text.h"
#include "dataset/descriptor_file.h"
#include "dataset/earlier_output.h"
#include "dataset/file_stamp.h"
#include "dataset/output_file.h"
#include "dataset/xml_merge.h"
#include "detection/face_search.h"
#include "detection/image_budget.h"
#include "imageio/image_file.h"
#include "contact_sheet.h"
#include "find_jobs.h"
#include "image_files.h"
#include "run_outputs.h"

namespace velmar::find {

namespace {

// ensures: returns the memory budget of a run in bytes: opts.memory_mib, or
//          half of the physical memory when that is 0.
std::uint64_t memory_budget(const options& opts)
{
    if (opts.memory_mib > 0)
        return std::uint64_t{opts.memory_mib} << 20;
    return velmar::physical_memory() / 2;
}

}  // namespace

exit_status run_find(const options& opts, int stdout_fd, progress_style style,
                     std::FILE* errors)
{
    if (!opts.crops.folder.empty()) {
        if (const std::string problem = crop_folder_problem(opts.crops.folder); !problem.empty()) {
            std::fprintf(errors, "velmar-find: %s\n", escape_control_bytes(problem).c_str());
            return usage_or_setup_error;
        }
    }
    if (!opts.html.empty()) {
        if (const std::string problem = contact_sheet_problem(opts.html); !problem.empty()) {
            std::fprintf(errors, "velmar-find: %s\n", escape_control_bytes(problem).c_str());
            return usage_or_setup_error;
        }
    }
    std::unique_ptr<velmar::face_search> search;
    try {
        search = std::make_unique<velmar::face_search>(
            opts.models_dir.empty() ? "." : opts.models_dir, opts.search);
    } catch (const std::exception& e) {
        std::fprintf(errors, "velmar-find: cannot load the models: %s\n",
                     escape_control_bytes(e.what()).c_str());
        return usage_or_setup_error;
    }
    std::unique_ptr<velmar::face_describer> describer;
    if (opts.people) {
        try {
            describer = std::make_unique<velmar::face_describer>(opts.models_dir.empty() ? "." : opts.models_dir);
        } catch (const std::exception& e) {
            std::fprintf(errors, "velmar-find: cannot load the models: %s\n",
                         escape_control_bytes(e.what()).c_str());
            return usage_or_setup_error;
        }
    }

    std::vector<std::string> paths = opts.paths;
    const listed_paths listed = read_path_lists(opts.files_from, opts.nul_separated, std::cin);
    if (!listed.error.empty()) {
        std::fprintf(errors, "velmar-find: %s\n", escape_control_bytes(listed.error).c_str());
        return usage_or_setup_error;
    }
    paths.insert(paths.end(), listed.paths.begin(), listed.paths.end());

    // --update: the records of the earlier output that stay, and its format.
    const std::string output = opts.output.empty() ? opts.update : opts.output;
    output_format format = opts.format;
    earlier_output earlier;
    // With --people: the faces and descriptors of the earlier run, by path.
    std::unordered_map<std::string, described_photo> described;
    if (!opts.update.empty()) {
        try {
            earlier = read_earlier_output(opts.update);
            const std::optional<output_format> found = earlier.format();
            if (found && opts.format_given && *found != opts.format)
                throw std::runtime_error(opts.update + " is in another format than the one asked for");
            // A journal cut off before its first record (CSV and JSON Lines
            // have no header) tells no format: the name tells it then.
            format = found.value_or(opts.format_given ? format : format_of_name(opts.update));
            if (opts.people)
                described = read_descriptors_beside(opts.update);
        } catch (const std::exception& e) {
            std::fprintf(errors, "velmar-find: --update: %s; nothing written\n",
                         escape_control_bytes(e.what()).c_str());
            return usage_or_setup_error;
        }
    }
    // Records made with other search options are not reused; nor are those
    // of a run that grouped people in one that does not, or the other way.
    const std::string searched_with = search_name(opts.search) + (opts.people ? "+people" : "");
    // With --people an image is reused from its descriptors alone: its
    // record is written again with this run's persons.
    const auto described_with = [&](const std::string& path,
                                    const file_stamp& stamp) -> const described_photo* {
        const auto found = described.find(path);
        return found != described.end() && found->second.key == record_key(stamp, searched_with)
                   ? &found->second
                   : nullptr;
    };
    const auto has_record = [&](const std::string& path, const file_stamp& stamp) {
        return opts.people ? described_with(path, stamp) != nullptr
                           : earlier.find(path, stamp, searched_with) != nullptr;
    };
    // Without --update no file has a record, and listing needs no stat.
    std::function<bool(const std::string&)> recorded;
    if (!opts.update.empty())
        recorded = [&](const std::string& path) {
            const std::optional<file_stamp> stamp = stamp_of(path);
            return stamp && has_record(path, *stamp);
        };
    std::vector<std::pair<std::string, std::string>> unreadable;  // path, reason
    const std::vector<std::string> images = shard_of(
        list_images(
            paths,
            [&](const std::string& path, const std::string& reason) {
                unreadable.emplace_back(path, reason);
            },
            recorded),
        opts.part);
    progress report(style, images.size(), errors);
    for (const auto& [path, reason] : unreadable)
        report.skipped_while_listing(path, reason);

    if (const std::string input = same_file_among(output, images); !input.empty()) {
        std::fprintf(errors, "velmar-find: the output %s is the input %s; nothing written\n",
                     escape_control_bytes(output).c_str(), escape_control_bytes(input).c_str());
        return usage_or_setup_error;
    }
    // Each image's stamp before it is read; the images with a record to
    // reuse are not searched (nor opened).
    std::vector<file_stamp> stamps(images.size());
    std::vector<const earlier_record*> reused(images.size());
    std::vector<const described_photo*> reused_photo(images.size());
    std::vector<std::string> searched;
    std::vector<std::size_t> searched_index;  // each searched image's place in `images`
    for (std::size_t i = 0; i < images.size(); ++i) {
        stamps[i] = stamp_of(images[i]).value_or(file_stamp{});
        if (opts.people)
            reused_photo[i] = described_with(images[i], stamps[i]);
        else
            reused[i] = earlier.find(images[i], stamps[i], searched_with);
        if (!reused[i] && !reused_photo[i]) {
            searched.push_back(images[i]);
            searched_index.push_back(i);
        }
    }
    std::unique_ptr<output_file> out;
    try {
        out = std::make_unique<output_file>(output, stdout_fd, true);
    } catch (const std::exception& e) {
        std::fprintf(errors, "velmar-find: %s\n", escape_control_bytes(e.what()).c_str());
        return usage_or_setup_error;
    }

    job_plan plan = plan_jobs(opts.jobs, searched.size(),
                              static_cast<unsigned>(omp_get_num_procs()), memory_budget(opts));
    // --memory paces the jobs; what refuses an image is the machine's memory.
    image_budget budget = default_image_budget();
    budget.max_pixels = opts.max_pixels;
    plan.image_check = search->check(budget);
    plan.crops = opts.crops;
    plan.sheet = opts.html;
    plan.describer = describer.get();
    plan.orientation = opts.people || opts.xmp;
    try {
        // The searched images' outcomes arrive in list order; the reused
        // records before each go out first.
        // A run that groups people keeps the descriptors beside an output
        // file (one that is a regular file, or is made), for its updates.
        std::string descriptors_beside;
        struct stat info{};
        if (opts.people && !output.empty() &&
            (::stat(output.c_str(), &info) != 0 || S_ISREG(info.st_mode)))
            descriptors_beside = descriptor_file_path(output);
        run_outputs outputs(format, searched_with, *out, report, opts.html,
                            opts.people ? std::optional<double>(opts.people_threshold) : std::nullopt,
                            descriptors_beside, opts.xmp);
        std::size_t next = 0;  // the next image of the list to write
        const auto reuse_until = [&](std::size_t end) {
            for (; next < end; ++next)
                if (reused_photo[next])
                    outputs.reused(images[next], stamps[next], *reused_photo[next]);
                else
                    outputs.reused(images[next], *reused[next]);
        };
        find_all(
            *search, searched, plan, [&](std::size_t k) { report.starting(searched[k]); },
            [&](std::size_t k, const image_outcome& outcome) {
                const std::size_t i = searched_index[k];
                reuse_until(i);
                outputs.searched(images[i], stamps[i], outcome);
                next = i + 1;
            });
        reuse_until(images.size());
        outputs.finish();
    } catch (const std::exception& e) {
        report.finished();
        std::fprintf(errors, "velmar-find: %s\n", escape_control_bytes(e.what()).c_str());
        return usage_or_setup_error;
    }
    report.finished();
    return report.skipped_count() > 0 ? some_skipped : all_processed;
}

namespace {

// The datasets named by `paths`, each open for reading (regular files only:
// a FIFO or a folder is refused at once) and its opening lines checked.
class dataset_files {
public:
    explicit dataset_files(const std::vector<std::string>& paths)
    {
        for (const auto& path : paths) {
            try {
                files_.push_back(std::make_unique<velmar::image_file>(path));
            } catch (const std::exception& e) {
                throw std::runtime_error(path + ": " + e.what());
            }
            streams_.push_back(std::make_unique<std::istream>(files_.back().get()));
            readers_.push_back(std::make_unique<dataset_reader>(*streams_.back(), path));
        }
    }

    std::vector<dataset_reader*> readers() const
    {
        std::vector<dataset_reader*> pointers;
        for (const auto& reader : readers_)
            pointers.push_back(reader.get());
        return pointers;
    }

private:
    std::vector<std::unique_ptr<velmar::image_file>> files_;
    std::vector<std::unique_ptr<std::istream>> streams_;
    std::vector<std::unique_ptr<dataset_reader>> readers_;
};

}  // namespace

exit_status run_merge(const options& opts, int stdout_fd, std::FILE* errors)
{
    try {
        for (std::size_t i = 1; i < opts.paths.size(); ++i) {
            const std::string earlier = same_file_among(
                opts.paths[i], std::vector<std::string>(opts.paths.begin(), opts.paths.begin() + i));
            if (!earlier.empty())
                throw std::runtime_error(opts.paths[i] + " is the same dataset as " + earlier +
                                         "; each image would be there twice");
        }
        // A first pass checks every dataset, so that nothing is written when
        // one is wrong, wherever the output goes; the second writes.
        merge_datasets(dataset_files(opts.paths).readers(), [](const std::string&) {});
        output_file out(opts.output, stdout_fd);
        merge_datasets(dataset_files(opts.paths).readers(),
                       [&](const std::string& text) { out.write(text); });
        out.commit();
    } catch (const std::exception& e) {
        std::fprintf(errors, "velmar-find: %s; nothing written\n", e.what());
        return usage_or_setup_error;
    }
    return all_processed;
}

}  // namespace velmar::find
