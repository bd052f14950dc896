#include "merge_run.h"

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "dataset_merge.h"
#include "app/export/output_file.h"

namespace velmar::find {

exit_status run_merge(const options& opts, int stdout_fd, std::FILE* errors)
{
    try {
        std::vector<std::string> datasets;
        for (const auto& path : opts.paths) {
            std::ifstream in(path, std::ios::binary);
            if (!in.is_open())
                throw std::runtime_error("cannot open " + path);
            std::string text(std::istreambuf_iterator<char>(in), {});
            if (in.bad())
                throw std::runtime_error("cannot read " + path);
            datasets.push_back(std::move(text));
        }
        const std::string merged = merge_datasets(datasets);
        output_file out(opts.output, stdout_fd);
        out.write(merged);
        out.commit();
    } catch (const std::exception& e) {
        std::fprintf(errors, "velmar-find: %s\n", e.what());
        return usage_or_setup_error;
    }
    return all_processed;
}

}  // namespace velmar::find
