#include "merge_run.h"

#include <istream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "dataset/output_file.h"
#include "dataset/xml_merge.h"
#include "imageio/image_file.h"

namespace velmar::find {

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
