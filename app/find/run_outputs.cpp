/*
 * Passes each image's result to the dataset, the progress report and, if a folder is set, the
 * contact sheet. Construction writes the dataset's opening, so the calls for the images must
 * follow in the wanted output order and finish must come last.
 */
#include "run_outputs.h"

#include "dataset/xml_dataset.h"

namespace velmar::find {

run_outputs::run_outputs(output_format format, std::string search, output_file& out, progress& report,
                         std::string sheet_folder)
    : format_(format), search_(std::move(search)), out_(out), report_(report), sheet_folder_(std::move(sheet_folder))
{
    out_.write(dataset_begin(format_));
}

void run_outputs::reused(const std::string& path, const earlier_record& record)
{
    out_.write(record.text);
    report_.processed(path, record.faces);
}

void run_outputs::searched(const std::string& path, const file_stamp& stamp, const image_outcome& outcome)
{
    // A copy, because a path that XML cannot carry turns a successful search into a skip below,
    // after the sheet has taken the photo.
    std::string error = outcome.error;
    if (!sheet_folder_.empty() && error.empty())
        sheet_.add_photo(path, outcome.width, outcome.height, outcome.faces);
    else if (!sheet_folder_.empty())
        sheet_.add_skipped(path, error);
    if (format_ == output_format::xml && !xml_can_carry(path))
        error = xml_name_problem(path);
    if (!error.empty()) {
        report_.skipped(path, error);
        out_.write(dataset_skipped(format_, path, error));
        return;
    }
    out_.write(dataset_image(format_, path, stamp, search_, outcome.faces, {outcome.width, outcome.height}));
    report_.processed(path, outcome.faces.size());
}

void run_outputs::finish()
{
    out_.write(dataset_end(format_));
    // The sheet comes before the commit, so an exception while writing it leaves the earlier
    // dataset file in place.
    if (!sheet_folder_.empty())
        sheet_.write(sheet_folder_);
    out_.commit();
}

}  // namespace velmar::find
