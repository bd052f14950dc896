#ifndef VELMAR_APP_FIND_MERGE_RUN_H
#define VELMAR_APP_FIND_MERGE_RUN_H

#include <cstdio>

#include "options.h"

// velmar-find --merge: the datasets of several runs merged into one.
namespace velmar::find {

// requires: opts.merge; opts.paths names the dataset files; errors is open.
// ensures: writes merge_datasets() of the files to opts.output, or to the
//          descriptor stdout_fd when opts.output is empty, reading them as it
//          writes (each file twice: once to check them all, once to write),
//          and returns all_processed. A file that is not a regular file,
//          cannot be read, is not a dataset of velmar-find or holds images
//          out of name order, the same file named twice, an image in two
//          files, or an output that cannot be written is reported on
//          `errors` naming the file, nothing is written (an output file is
//          left untouched) and usage_or_setup_error is returned.
exit_status run_merge(const options& opts, int stdout_fd, std::FILE* errors);

}  // namespace velmar::find

#endif
