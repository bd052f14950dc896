#ifndef VELMAR_APP_FIND_MERGE_RUN_H
#define VELMAR_APP_FIND_MERGE_RUN_H

#include <cstdio>

#include "find_run.h"
#include "options.h"

// velmar-find --merge: the datasets of several shards made one.
namespace velmar::find {

// requires: opts.merge; opts.paths names the dataset files; errors is open.
// ensures: writes merge_datasets() of the files' texts to opts.output, or to
//          the descriptor stdout_fd when opts.output is empty, and returns
//          all_processed; a file that cannot be read or is not a dataset of
//          velmar-find, or an output that cannot be written, is reported on
//          `errors`, nothing is written (an output file is left untouched)
//          and usage_or_setup_error is returned.
exit_status run_merge(const options& opts, int stdout_fd, std::FILE* errors);

}  // namespace velmar::find

#endif
