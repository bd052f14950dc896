/*
 * Turns the outcome of each image into dataset records, progress lines, contact sheet entries and
 * sidecars. Without a people threshold a record goes to the output as soon as its image is handed
 * over. With one, images collect in held_ in the order they came, their descriptors going to a
 * journal meanwhile, and finish() groups all faces at once before it writes the records. finish()
 * must come last in either case, since it writes the dataset's end and commits the output.
 */
#include "run_outputs.h"

#include <algorithm>

#include "dataset/xmp_sidecar.h"
#include "recognition/people_grouping.h"

namespace velmar::find {

run_outputs::run_outputs(output_format format, std::string search, output_file& out, progress& report,
                         std::string sheet_folder, std::optional<double> people_threshold,
                         std::string descriptor_file, bool xmp)
    : format_(format_for(format)), search_(std::move(search)), out_(out), report_(report),
      sheet_folder_(std::move(sheet_folder)), people_threshold_(people_threshold),
      descriptor_file_(std::move(descriptor_file)), xmp_(xmp)
{
    // The journal is made before the dataset's opening is written, so a failure here throws with
    // nothing yet sent to out_.
    if (people_threshold_ && !descriptor_file_.empty()) {
        descriptors_ = std::make_unique<output_file>(descriptor_file_, -1, true, output_target::regular_file);
        descriptors_->write(descriptor_file_header());
    }
    out_.write(format_.begin());
}

void run_outputs::hold(held_image image)
{
    // Written as the image arrives, not in finish(), and before the move below empties the image.
    // A skip has no entry in the journal.
    if (descriptors_ && !image.skipped)
        descriptors_->write(descriptor_record(image.path, image.photo));
    held_.push_back(std::move(image));
}

void run_outputs::reused(const std::string& path, const earlier_record& record)
{
    out_.write(record.text);
    report_.processed(path, record.faces);
}

void run_outputs::reused(const std::string& path, const file_stamp& stamp, const described_photo& photo)
{
    // With held_image::none a reused photo stays off the contact sheet, but its descriptors still
    // take part in the grouping.
    hold({false, {}, path, stamp, photo, held_image::none, {}});
    report_.processed(path, photo.faces.size());
}

std::string run_outputs::record_error(const std::string& path, const image_outcome& outcome) const
{
    // A name problem goes before the search's own error, so an image with both is recorded with
    // the name problem.
    const std::string problem = format_.name_problem(path);
    return problem.empty() ? outcome.error : problem;
}

void run_outputs::searched(const std::string& path, const image_outcome& outcome)
{
    if (people_threshold_) {
        hold_searched(path, outcome);
        return;
    }
    // Only the search's own error counts here: a photo that was searched but has a name the format
    // cannot carry is still shown with its faces.
    if (!sheet_folder_.empty() && outcome.error.empty())
        sheet_.add_photo(path, outcome.width, outcome.height, outcome.faces);
    else if (!sheet_folder_.empty())
        sheet_.add_skipped(path, outcome.error);
    const std::string error = record_error(path, outcome);
    if (!error.empty()) {
        report_.skipped(path, error);
        out_.write(format_.skipped(path, error));
        return;
    }
    out_.write(format_.image(path, outcome.stamp, search_, outcome.faces,
                             {outcome.width, outcome.height}));
    // The record is already in the dataset at this point, so a sidecar that fails changes only the
    // progress line.
    const std::string sidecar_error =
        xmp_ ? write_sidecar(path, {{}, outcome.width, outcome.height, outcome.orientation, outcome.faces, {}},
                             nullptr)
             : std::string();
    if (sidecar_error.empty())
        report_.processed(path, outcome.faces.size());
    else
        report_.skipped(path, sidecar_error);
}

void run_outputs::hold_searched(const std::string& path, const image_outcome& outcome)
{
    // Filled for a skip too, because a photo left out for its name still needs its size and faces
    // for the sheet.
    const described_photo photo{record_key(outcome.stamp, search_), outcome.width, outcome.height,
                                outcome.orientation, outcome.faces, outcome.descriptors};
    // The sheet is made at the end, with the persons.
    const auto sheet = sheet_folder_.empty() ? held_image::none
                       : outcome.error.empty() ? held_image::photo_shown
                                               : held_image::skip_shown;
    const std::string error = record_error(path, outcome);
    if (!error.empty()) {
        report_.skipped(path, error);
        hold({true, format_.skipped(path, error), path, outcome.stamp, photo, sheet, outcome.error});
        return;
    }
    report_.processed(path, outcome.faces.size());
    hold({false, {}, path, outcome.stamp, photo, sheet, {}});
}

std::string run_outputs::write_sidecar(const std::string& path, const described_photo& photo,
                                       const std::vector<int>* persons)
{
    std::vector<face_region> regions;
    for (std::size_t i = 0; i < photo.faces.size(); ++i) {
        // Person 0 leaves the region without a name, and null persons does so for every face;
        // person 2 gives "Person 2".
        const int person = persons ? (*persons)[i] : 0;
        regions.push_back({photo.faces[i].rect, person ? "Person " + std::to_string(person) : std::string()});
    }
    try {
        write_face_regions(path, photo.width, photo.height, photo.orientation, regions);
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

void run_outputs::finish()
{
    if (people_threshold_) {
        // One flat list in image order, so the persons can be dealt back by counting faces. This
        // relies on each image that is not skipped having as many descriptors as faces.
        std::vector<face_descriptor> descriptors;
        for (const held_image& image : held_)
            if (!image.skipped)
                descriptors.insert(descriptors.end(), image.photo.descriptors.begin(),
                                   image.photo.descriptors.end());
        const std::vector<int> persons = group_people(descriptors, *people_threshold_);
        auto next = persons.begin();
        for (const held_image& image : held_) {
            // A photo the dataset leaves out is on the sheet without persons.
            std::vector<int> own(image.photo.faces.size(), 0);
            // With images of 2 faces, a skip, then 3 faces, persons has 5 entries: the first image
            // takes entries 0 and 1, the skip leaves next where it is, and the last takes 2 to 4.
            if (!image.skipped) {
                std::copy(next, next + static_cast<long>(own.size()), own.begin());
                next += static_cast<long>(own.size());
            }
            if (image.sheet == held_image::photo_shown)
                sheet_.add_photo(image.path, image.photo.width, image.photo.height, image.photo.faces, &own);
            else if (image.sheet == held_image::skip_shown)
                sheet_.add_skipped(image.path, image.sheet_reason);
            if (image.skipped) {
                out_.write(image.text);
                continue;
            }
            out_.write(format_.image(image.path, image.stamp, search_, image.photo.faces,
                                     {image.photo.width, image.photo.height}, &own));
            // Its progress was reported as it was held: a sidecar that
            // fails now makes it a skip, not a second image.
            if (const std::string error = xmp_ ? write_sidecar(image.path, image.photo, &own) : std::string();
                !error.empty())
                report_.skipped_after_processed(image.path, error);
        }
        // Committed only after the loop has written every held record; an exception before this
        // point leaves the commit undone.
        if (descriptors_)
            descriptors_->commit();
        held_.clear();
    }
    out_.write(format_.end());
    if (!sheet_folder_.empty())
        sheet_.write(sheet_folder_);
    // Comes last, so an exception while writing the sheet leaves the dataset uncommitted.
    out_.commit();
}

}  // namespace velmar::find
