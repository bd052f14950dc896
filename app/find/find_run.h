#ifndef VELMAR_APP_FIND_FIND_RUN_H
#define VELMAR_APP_FIND_FIND_RUN_H

#include <cstdio>

#include "options.h"
#include "progress.h"

// The two runs of velmar-find: finding the faces of many images, and
// merging the datasets of several such runs.
namespace velmar::find {

// The exit statuses of a run.
enum exit_status {
    all_processed = 0,
    some_skipped = 1,
    usage_or_setup_error = 2,
};

// Finds the faces in every image of opts.paths followed by the paths of the
// lists opts.files_from (see read_path_lists; "-" is standard input), as
// list_images lists them and shard_of(opts.part) shares them out, with one
// face_search built for opts.search from the model files in opts.models_dir (the working directory when empty), working
// on opts.jobs images at once (see find_all and plan_jobs: 0 jobs is one per
// processor, the memory budget opts.memory_mib or half of the physical
// memory), and writes them in opts.format to opts.output, or to the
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
//              (!xml_can_carry); a folder that list_images cannot read is
//              reported and counted among the skipped too;
//            - paths and reasons are reported through escape_control_bytes;
//            - the output holds the images in list order, each with exactly
//              the faces velmar::find_faces finds for it (the window's
//              boxes) and its file's stamp, the same bytes for every job
//              count; an output file is replaced only when the whole output
//              has been written, and left untouched otherwise
//              (usage_or_setup_error); until then the output so far is in
//              its journal (output_file with a journal), which stays when
//              the run fails or is ended by a signal;
//            - with opts.update, the records of that earlier output and of
//              its journal (read_earlier_output; one that cannot be read is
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
//              descriptors go beside it (descriptor_file_path; in its
//              journal until the output is committed). With opts.update
//              as well, an image is reused when that earlier descriptor
//              file or its journal holds it with its stamp and search (one that
//              cannot be read is reported, nothing is written and
//              usage_or_setup_error is returned); the output is the bytes
//              of a run without opts.update;
//            - with opts.xmp, each image's faces are written into its XMP
//              sidecar (write_face_regions; "Person K" with opts.people); a
//              sidecar that cannot be written counts the image as skipped;
//            - progress is reported in list order, as the images are written;
//            - returns some_skipped when anything was skipped, else
//              all_processed.
exit_status run_find(const options& opts, int stdout_fd, progress_style style,
                     std::FILE* errors);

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
