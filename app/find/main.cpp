// velmar-find: the window's face detection over many images, without a
// window, written as one XML image dataset (or CSV).
#include <cstdio>
#include <string>
#include <vector>

#include <omp.h>
#include <unistd.h>

#include "app/thread_budget.h"
#include "find_run.h"
#include "options.h"
#include "output_file.h"

int main(int argc, char** argv)
{
    using namespace velmar::find;
    const std::string program = "velmar-find";
    const parse_result parsed = parse_options(std::vector<std::string>(argv + 1, argv + argc));
    if (parsed.opts.help) {
        std::fputs(usage_text(program).c_str(), stdout);
        return all_processed;
    }
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "%s: %s\n%s", program.c_str(), parsed.error.c_str(),
                     usage_text(program).c_str());
        return usage_or_setup_error;
    }

    omp_set_num_threads(velmar::thread_budget(omp_get_max_threads()));
    const progress_style style = parsed.opts.quiet         ? progress_style::quiet
                                 : ::isatty(STDERR_FILENO) ? progress_style::terminal
                                                           : progress_style::lines;
    const stdout_reservation dataset_stdout;
    return run_find(parsed.opts, dataset_stdout.fd(), style, stderr);
}
