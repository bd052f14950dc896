#ifndef VELMAR_APP_FIND_RUN_OUTPUTS_H
#define VELMAR_APP_FIND_RUN_OUTPUTS_H

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "contact_sheet.h"
#include "dataset/output_formats.h"
#include "dataset/descriptor_file.h"
#include "dataset/earlier_output.h"
#include "dataset/output_file.h"
#include "find_jobs.h"
#include "progress.h"

// Where the results of a run go, one image after another in list order: the
// dataset (through its output file), the progress lines and, when asked for,
// the contact sheet. When the faces are grouped by person, the dataset is
// written at the end, once every face's person is known.
namespace velmar::find {

class run_outputs {
public:
    // Writes the dataset's opening to `out`. With `sheet_folder` set, the
    // images are also gathered for the contact sheet written there. Each
    // searched image's record names `search` (search_name of the options).
    //   requires: out and report outlive this object.
    // With people_threshold, the faces of every image (each searched
    // outcome with its descriptors) are grouped by person (group_people)
    // and the dataset carries the persons; it is written when finish() is
    // called. With descriptor_file set, the descriptors go there too
    // (descriptor_file_header and each image's descriptor_record, replaced
    // in one step), each record reaching its journal as the image is handed
    // over.
    //   throws: std::runtime_error when the descriptor file's journal
    //           cannot be made (see output_file).
    // With xmp, each searched image's faces (and, with people, each reused
    // one's too) are written into its XMP sidecar (write_face_regions,
    // named "Person K" for a face of person K); a sidecar that cannot be
    // written is reported as the image's skip, its record kept.
    run_outputs(output_format format, std::string search, output_file& out, progress& report,
                std::string sheet_folder, std::optional<double> people_threshold = std::nullopt,
                std::string descriptor_file = {}, bool xmp = false);

    // An image whose record of an earlier output is still true: its bytes
    // are written again as they are.
    //   requires: no people_threshold (with people, images are reused from
    //             their descriptors)
    void reused(const std::string& path, const earlier_record& record);

    // With people: an image whose faces and descriptors of an earlier run
    // (its descriptor file) are still true; written with the persons of
    // this run's grouping.
    void reused(const std::string& path, const file_stamp& stamp, const described_photo& photo);

    // An image that was searched, or skipped (outcome.error set). An image
    // the dataset cannot name (dataset_name_problem) is skipped with that
    // reason, after the sheet has taken it.
    void searched(const std::string& path, const image_outcome& outcome);

    // Writes what is held back, the dataset's end and the sheet's page,
    // then commits the output file.
    void finish();

private:
    const dataset_format& format_;
    std::string search_;
    output_file& out_;
    progress& report_;
    std::string sheet_folder_;
    contact_sheet sheet_;
    std::optional<double> people_threshold_;
    std::string descriptor_file_;
    std::unique_ptr<output_file> descriptors_;  // its journal while the run goes
    bool xmp_ = false;

    // Why the dataset leaves a searched image out: the XML dataset cannot
    // name it, or the image was skipped; empty when it is written.
    std::string record_error(const std::string& path, const image_outcome& outcome) const;
    // Writes the sidecar of `path`; returns why it could not, or empty.
    std::string write_sidecar(const std::string& path, const described_photo& photo, const std::vector<int>* persons);
    // With people: each image's record in order: a skip, its text already
    // made, or its faces and descriptors to be written with their persons.
    struct held_image {
        bool skipped = false;
        std::string text;  // a skip's record
        std::string path;
        file_stamp stamp;
        described_photo photo;
        // What the sheet shows of it: nothing, the photo (its faces in
        // `photo`) or its skip.
        enum { none, photo_shown, skip_shown } sheet = none;
        std::string sheet_reason;
    };
    std::vector<held_image> held_;
    // With people: holds `image` until the end, its descriptors in the journal.
    void hold(held_image image);
    // With people: searched() of an image, held until the end.
    void hold_searched(const std::string& path, const image_outcome& outcome);
};

}  // namespace velmar::find

#endif
