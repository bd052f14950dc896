// velmar-find: the window's face detection over many images, several at
// once, without a window, written as one XML image dataset (or CSV, or JSON
// Lines). main reads the command line and runs the search (run_find), or
// the merge of earlier datasets (run_merge, merge_run.h).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <malloc.h>
#include <omp.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/version.h"
#include "dataset/descriptor_file.h"
#include "dataset/output_file.h"
#include "detection/face_search.h"
#include "contact_sheet.h"
#include "find_jobs.h"
#include "image_files.h"
#include "merge_run.h"
#include "options.h"
#include "progress.h"
#include "reused_records.h"
#include "record_sinks.h"

namespace velmar::find {

namespace {

// What stops a run before or while it writes: the message velmar-find
// prints after its name (its paths already escaped); it exits with
// usage_or_setup_error.
struct run_stopped {
    std::string message;
};

// ensures: returns when the crops folder (opts.crops) and the contact
//          sheet's folder (opts.html), those given, can be written.
//   throws: run_stopped with crop_folder_problem's or contact_sheet_problem's
//           reason.
void check_folders(const options& opts)
{
    if (!opts.crops.folder.empty())
        if (const std::string problem = crop_folder_problem(opts.crops.folder); !problem.empty())
            throw run_stopped{escape_control_bytes(problem)};
    if (!opts.html.empty())
        if (const std::string problem = contact_sheet_problem(opts.html); !problem.empty())
            throw run_stopped{escape_control_bytes(problem)};
}

// The models a run reads once: its search, and with --people its describer.
struct run_models {
    std::unique_ptr<velmar::face_search> search;
    std::unique_ptr<velmar::face_describer> describer;
};

// ensures: returns the run's models from opts.models_dir (the working
//          directory when empty).
//   throws: run_stopped "cannot load the models: REASON" for a model file
//           that is missing or damaged, or a folder that cannot be entered;
//           for YuNet's, also where users get it and --engine hog.
run_models load_models(const options& opts)
{
    const std::string folder = opts.models_dir.empty() ? "." : opts.models_dir;
    run_models models;
    try {
        models.search = std::make_unique<velmar::face_search>(folder, opts.search);
        if (opts.people)
            models.describer = std::make_unique<velmar::face_describer>(folder);
    } catch (const std::exception& e) {
        std::string message = "cannot load the models: " + escape_control_bytes(e.what());
        if (opts.search.engine == velmar::search_engine::yunet && !models.search)
            message += std::string("\nvelmar-find: the YuNet engine reads ") + velmar::yunet_model_file +
                       " from the models folder; users get it from the\n"
                       "  model hub's opencv/face_detection_yunet repository (the same file); or search with\n"
                       "  --engine hog";
        throw run_stopped{message};
    }
    return models;
}

// The images of a run, in list order, and which of them are searched.
struct run_list {
    std::optional<reused_records> earlier;  // --update: the records that stay
    std::vector<std::string> images;        // the run's share of the listed images
    std::vector<std::size_t> searched;      // the places in `images` of those searched
    std::unique_ptr<progress> report;       // the progress of the images
    std::string search_name;                // as each record names its search
};

// ensures: returns the images of opts.paths followed by those of the lists
//          opts.files_from (read_path_lists), as list_images lists them and
//          shard_of(opts.part) shares them out, a folder that cannot be read
//          reported on `errors` (progress, skipped while listing); with
//          opts.update, the earlier output's records (reused_records), a
//          file with a record listed without being opened and not searched.
//   throws: run_stopped for a list read_path_lists refuses, or an earlier
//           output that cannot be taken ("--update: REASON; nothing
//           written").
run_list list_run(const options& opts, progress_style style, std::FILE* errors)
{
    run_list list;
    std::vector<std::string> paths = opts.paths;
    const listed_paths listed = read_path_lists(opts.files_from, opts.nul_separated, std::cin);
    if (!listed.error.empty())
        throw run_stopped{escape_control_bytes(listed.error)};
    paths.insert(paths.end(), listed.paths.begin(), listed.paths.end());

    list.search_name = search_name(opts.search) + (opts.people ? "+people" : "");
    if (!opts.update.empty()) {
        try {
            list.earlier.emplace(opts, list.search_name);
        } catch (const std::exception& e) {
            throw run_stopped{"--update: " + escape_control_bytes(e.what()) + "; nothing written"};
        }
    }
    std::vector<std::pair<std::string, std::string>> unreadable;  // path, reason
    const auto& earlier = list.earlier;
    list.images = shard_of(
        list_images(
            paths,
            [&](const std::string& path, const std::string& reason) { unreadable.emplace_back(path, reason); },
            // A file with a record to reuse is listed without being opened.
            earlier ? [&](const std::string& path) { return earlier->has_record(path); }
                    : std::function<bool(const std::string&)>()),
        opts.part);
    list.report = std::make_unique<progress>(style, list.images.size(), errors);
    for (const auto& [path, reason] : unreadable)
        list.report->skipped_while_listing(path, reason);
    // The images to search: all of them, but for those whose record is
    // reused (which are not opened).
    if (list.earlier) {
        list.searched = list.earlier->choose(list.images);
    } else {
        for (std::size_t i = 0; i < list.images.size(); ++i)
            list.searched.push_back(i);
    }
    return list;
}

// throws: run_stopped "the output OUTPUT is the input IMAGE; nothing
//         written" when `output` names the same file as one of `images`.
void check_output_is_no_input(const std::string& output, const std::vector<std::string>& images)
{
    if (const std::string input = same_file_among(output, images); !input.empty())
        throw run_stopped{"the output " + escape_control_bytes(output) + " is the input " +
                          escape_control_bytes(input) + "; nothing written"};
}

// ensures: returns where a run that groups people keeps its descriptors,
//          for its updates: beside an output that is a regular file or is
//          made (through a link, beside the file it points to); empty
//          without opts.people or without an output file.
//   throws: run_stopped when a link or anything but a regular file stands
//           there: it is never written through.
std::string descriptor_file_beside(const options& opts, const std::string& output)
{
    std::string beside;
    struct stat info {};
    if (opts.people && !output.empty() && (::stat(output.c_str(), &info) != 0 || S_ISREG(info.st_mode)))
        beside = descriptor_file_path(written_path(output));
    if (const std::string what = not_a_regular_file(beside); !what.empty())
        throw run_stopped{"cannot write " + escape_control_bytes(beside) + ": " + escape_control_bytes(what) +
                          ", not a descriptor file; nothing written"};
    return beside;
}

// Searches the run's images (find_all, as plan_jobs shares the machine
// within memory_budget(opts)) and hands each outcome, and each reused
// record in its place, to the run's record sink, in list order, then
// finishes the sink: the output, the sheet and the sidecars written.
//   throws: what the sink or the search throws.
void search_and_write(const options& opts, const run_models& models, const run_list& list,
                      const std::string& descriptors, output_file& out)
{
    std::vector<std::string> searched;
    for (const std::size_t i : list.searched)
        searched.push_back(list.images[i]);
    job_plan plan = plan_jobs(opts.jobs, searched.size(), static_cast<unsigned>(omp_get_num_procs()),
                              memory_budget(opts));
    // --memory paces the jobs; what refuses an image is the machine's memory.
    plan.image_check = models.search->check(opts.max_pixels);
    plan.crops = opts.crops;
    plan.sheet = opts.html;
    plan.describer = models.describer.get();
    plan.orientation = opts.people || opts.xmp;

    record_settings settings;
    settings.format = list.earlier ? list.earlier->format() : opts.format;
    settings.search = list.search_name;
    settings.sheet_folder = opts.html;
    settings.xmp = opts.xmp;
    if (opts.people)
        settings.people_threshold = opts.people_threshold;
    settings.descriptor_file = descriptors;
    const std::unique_ptr<record_sink> sink = make_record_sink(settings, out, *list.report);
    // The searched images' outcomes arrive in list order; the reused
    // records before each go out first.
    std::size_t next = 0;  // the next image of the list to write
    const auto reuse_until = [&](std::size_t end) {
        for (; next < end; ++next)
            list.earlier->write(next, list.images, *sink);
    };
    find_all(
        *models.search, searched, plan, [&](std::size_t k) { list.report->starting(searched[k]); },
        [&](std::size_t k, const image_outcome& outcome) {
            const std::size_t i = list.searched[k];
            reuse_until(i);
            sink->searched(list.images[i], outcome);
            next = i + 1;
        });
    reuse_until(list.images.size());
    sink->finish();
}

// Finds the faces in every image of opts.paths followed by the paths of the
// lists opts.files_from (see read_path_lists; "-" is standard input), as
// list_images lists them and shard_of(opts.part) shares them out, with one
// face_search built for opts.search from the model files in
// opts.models_dir (the working directory when empty), working on opts.jobs
// images at once (see find_all and plan_jobs: 0 jobs is one per
// processor, within memory_budget(opts)), and writes them in opts.format to opts.output, or to the
// descriptor stdout_fd when opts.output is empty.
//   requires: opts.paths is not empty; errors is open.
//   ensures: - a crops folder (opts.crops) that cannot be written is
//              reported before anything else is done, and
//              usage_or_setup_error is returned;
//            - so is a contact sheet folder (opts.html) that
//              contact_sheet_problem refuses; else, with opts.html set,
//              each image's thumbnail is written while the run goes, and
//              the page (contact_sheet, every image listed, also one the
//              XML dataset cannot name) just before the output is
//              committed;
//            - a model file that is missing or damaged, a models folder that
//              cannot be entered, or an output that cannot be created is
//              reported on `errors` before any image is read, nothing is
//              written, and usage_or_setup_error is returned;
//            - a list that read_path_lists refuses is reported, nothing is
//              written, and usage_or_setup_error is returned;
//            - an output file that is one of the images is reported, nothing
//              is written, and usage_or_setup_error is returned;
//            - an image that cannot be loaded (missing, not a regular file,
//              damaged, larger than opts.max_pixels or than the memory its
//              detection would need allows; see velmar::load_image and
//              velmar::budget_check) or detected on is reported on `errors`
//              with the reason and left out of the output (JSON Lines
//              output carries an error object in its place); so is, for
//              XML output, an image whose path the dataset cannot hold
//              (dataset_name_problem); a folder that list_images cannot
//              read is reported and counted among the skipped too;
//            - paths and reasons are reported through escape_control_bytes;
//            - the output holds the images in list order, each with exactly
//              the faces its engine finds for it (face_search::find: for
//              the HOG bank, the window's boxes) and the stamp of its file as it was opened to be
//              decoded (decoded_photo::stamp), the same bytes for every job
//              count; an output file is replaced only when the whole output
//              has been written, and left untouched otherwise
//              (usage_or_setup_error); until then the output so far is in
//              its journal (output_file with a journal), which stays when
//              the run fails or is ended by a signal;
//            - with opts.update, the records of that earlier output and of
//              its journal (reused_records; one that cannot be read is
//              reported, nothing is written and usage_or_setup_error is
//              returned, as for a format other than the one given) are
//              written for the images whose stamp they hold, without
//              opening them; the others are searched. The output, to
//              opts.output or else to opts.update, is in the earlier
//              output's format: the bytes of a run without opts.update;
//            - with opts.people, every face found gets its descriptor (a
//              face_describer built from opts.models_dir; a model file that
//              is missing or damaged is reported as for the search's) and
//              the faces of all images are grouped (group_people at
//              opts.people_threshold): the output, written at the end,
//              carries the persons, and, written to a file, its
//              descriptors go beside the file it names, links followed
//              (descriptor_file_path of written_path; in its journal until
//              the output is committed); a descriptor file that is a link
//              or not a regular file is reported, nothing is written and
//              usage_or_setup_error is returned. With opts.update
//              as well, an image is reused when that earlier descriptor
//              file or its journal holds it with its stamp and search (one
//              that cannot be read is reported, nothing is written and
//              usage_or_setup_error is returned); the output is the bytes
//              of a run without opts.update;
//            - with opts.xmp, each image's faces are written into its XMP
//              sidecar (write_face_regions; "Person K" with opts.people); a
//              sidecar that cannot be written counts the image as skipped
//              (once: as skipped, not as processed too), its record kept;
//            - progress is reported in list order, as the images are written;
//            - returns some_skipped when anything was skipped, else
//              all_processed.
exit_status run_find(const options& opts, int stdout_fd, progress_style style, std::FILE* errors)
{
    try {
        check_folders(opts);
        const run_models models = load_models(opts);
        run_list list = list_run(opts, style, errors);
        const std::string output = opts.output.empty() ? opts.update : opts.output;
        check_output_is_no_input(output, list.images);
        const std::string descriptors = descriptor_file_beside(opts, output);
        std::unique_ptr<output_file> out;
        try {
            out = std::make_unique<output_file>(output, stdout_fd, true);
        } catch (const std::exception& e) {
            throw run_stopped{escape_control_bytes(e.what())};
        }
        try {
            search_and_write(opts, models, list, descriptors, *out);
        } catch (const std::exception& e) {
            list.report->finished();
            throw run_stopped{escape_control_bytes(e.what())};
        }
        list.report->finished();
        return list.report->skipped_count() > 0 ? some_skipped : all_processed;
    } catch (const run_stopped& stopped) {
        std::fprintf(errors, "velmar-find: %s\n", stopped.message.c_str());
        return usage_or_setup_error;
    }
}

// Makes the OpenMP teams wait for work asleep rather than spinning, unless
// the user chose how they wait (OMP_WAIT_POLICY or GOMP_SPINCOUNT). A job's
// team runs in bursts between serial steps; spinning, its idle members burn
// the processors that -j below the processor count leaves free, for no gain
// in time. The OpenMP runtime reads its settings when it is loaded, before
// main, so the program starts itself again with the setting; where that
// fails it goes on as it is.
void start_with_sleeping_teams(char** argv)
{
    if (std::getenv("OMP_WAIT_POLICY") || std::getenv("GOMP_SPINCOUNT"))
        return;
    if (::setenv("OMP_WAIT_POLICY", "passive", 1) != 0)
        return;
    ::execv("/proc/self/exe", argv);
    ::unsetenv("OMP_WAIT_POLICY");
}

// Keeps the memory of one photo's search in the heap for the next photo.
// glibc's allocator starts by mapping every block above 128 KiB afresh and
// unmapping it when freed, raising that limit (and twice it, the free top of
// the heap it keeps) only as such blocks are freed; so the first photos of a
// run fault in their pictures and the net's maps twice, once mapped and once
// in the heap. The allocator starts here where its own rule settles after a
// 16 MiB block (a 5-megapixel picture) is freed: blocks up to 16 MiB from
// the heap, up to 32 MiB of free top kept; larger blocks are mapped and
// given back when freed. The job admission gives the rest back
// (malloc_trim) when a photo would not fit beside it. Unless the user set
// the allocator's own tunables.
void keep_photo_memory_in_the_heap()
{
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    if ((tunables && std::strstr(tunables, "glibc.malloc.")) || std::getenv("MALLOC_MMAP_THRESHOLD_") ||
        std::getenv("MALLOC_TRIM_THRESHOLD_"))
        return;
    constexpr int mapped_above = 16 << 20;
    ::mallopt(M_MMAP_THRESHOLD, mapped_above);
    ::mallopt(M_TRIM_THRESHOLD, 2 * mapped_above);
}

}  // namespace

}  // namespace velmar::find

int main(int argc, char** argv)
{
    using namespace velmar::find;
    start_with_sleeping_teams(argv);
    keep_photo_memory_in_the_heap();
    const std::string program = "velmar-find";
    parse_result parsed = parse_options(std::vector<std::string>(argv + 1, argv + argc));
    if (parsed.opts.help) {
        std::fputs(usage_text(program).c_str(), stdout);
        return all_processed;
    }
    if (parsed.opts.version) {
        std::printf("%s %s\n", program.c_str(), VELMAR_VERSION);
        return all_processed;
    }
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "%s: %s\n%s", program.c_str(),
                     escape_control_bytes(parsed.error).c_str(),
                     usage_text(program).c_str());
        return usage_or_setup_error;
    }

    if (parsed.opts.merge)
        return run_merge(parsed.opts, STDOUT_FILENO, stderr);
    if (parsed.opts.models_dir.empty()) {
        std::error_code error;
        parsed.opts.models_dir =
            default_models_folder(std::filesystem::read_symlink("/proc/self/exe", error).string());
    }

    const progress_style style = parsed.opts.quiet         ? progress_style::quiet
                                 : ::isatty(STDERR_FILENO) ? progress_style::terminal
                                                           : progress_style::lines;
    return run_find(parsed.opts, STDOUT_FILENO, style, stderr);
}
