#include "find_run.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "dataset_text.h"
#include "detection/detector.h"
#include "image_files.h"
#include "output_file.h"

namespace velmar::find {

namespace {

// Makes `folder` the working directory for the object's lifetime (nothing
// changes for an empty folder name).
class scoped_chdir {
public:
    explicit scoped_chdir(const std::string& folder)
    {
        if (folder.empty())
            return;
        previous_ = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (previous_ < 0 || ::chdir(folder.c_str()) != 0) {
            const int error = errno;
            if (previous_ >= 0)
                ::close(previous_);
            throw std::runtime_error(folder + ": " + std::strerror(error));
        }
    }
    ~scoped_chdir()
    {
        if (previous_ >= 0) {
            if (::fchdir(previous_) != 0) {
                // Nothing sensible is left to do; relative input paths would
                // then fail to load and be reported one by one.
            }
            ::close(previous_);
        }
    }
    scoped_chdir(const scoped_chdir&) = delete;
    scoped_chdir& operator=(const scoped_chdir&) = delete;

private:
    int previous_ = -1;
};

// The Detector is built once without an image and then loads each image in
// turn (detect(rects, path)): the same detection as a Detector built for
// that image, the model files read once, and no "Load filename" line.
std::unique_ptr<Detector> load_detector(const options& opts)
{
    const scoped_chdir in_models(opts.models_dir);
    return std::make_unique<Detector>(opts.find_small, opts.find_very_small);
}

}  // namespace

exit_status run_find(const options& opts, int stdout_fd, progress_style style,
                     std::FILE* errors)
{
    std::unique_ptr<Detector> detector;
    try {
        detector = load_detector(opts);
    } catch (const std::exception& e) {
        std::fprintf(errors, "velmar-find: cannot load the models%s%s: %s\n",
                     opts.models_dir.empty() ? "" : " from ", opts.models_dir.c_str(), e.what());
        return usage_or_setup_error;
    }

    std::unique_ptr<output_file> out;
    try {
        out = std::make_unique<output_file>(opts.output, stdout_fd);
    } catch (const std::exception& e) {
        std::fprintf(errors, "velmar-find: %s\n", e.what());
        return usage_or_setup_error;
    }

    std::size_t unreadable_folders = 0;
    const std::vector<std::string> images =
        list_images(opts.paths, [&](const std::string& path, const std::string& reason) {
            std::fprintf(errors, "velmar-find: skipped %s: %s\n", path.c_str(), reason.c_str());
            ++unreadable_folders;
        });

    progress report(style, images.size(), errors);
    std::size_t skipped = 0;
    try {
        out->write(dataset_begin(opts.format));
        std::vector<dlib::rectangle> faces;
        for (const auto& path : images) {
            report.starting(path);
            try {
                detector->detect(faces, path);
            } catch (const std::exception& e) {
                report.skipped(path, e.what());
                ++skipped;
                continue;
            }
            out->write(dataset_image(opts.format, path, faces));
            report.processed(path, faces.size());
        }
        out->write(dataset_end(opts.format));
        out->commit();
    } catch (const std::exception& e) {
        report.finished();
        std::fprintf(errors, "velmar-find: %s\n", e.what());
        return usage_or_setup_error;
    }
    report.finished();
    return skipped + unreadable_folders > 0 ? some_skipped : all_processed;
}

}  // namespace velmar::find
