#ifndef VELMAR_APP_FIND_RECORD_SINKS_H
#define VELMAR_APP_FIND_RECORD_SINKS_H

#include <memory>
#include <optional>
#include <string>

#include "dataset/descriptor_file.h"
#include "dataset/output_file.h"
#include "dataset/output_formats.h"
#include "find_jobs.h"
#include "progress.h"

// Where the records of a run go, one image after another in list order: the
// dataset (through its output file), the progress lines and, when asked for,
// the contact sheet and the XMP sidecars. Two sinks take them: one writes
// each record as its image is done; the other, when the faces are grouped
// by person, holds them until every face's person is known.
namespace velmar::find {

// What a run writes beside its dataset, and how.
struct record_settings {
    const dataset_format* format = &xml_output_format();
    std::string search;           // search_name of the options (with "+people"), in each record
    std::string sheet_folder;     // --html: the contact sheet's folder; empty: none
    bool xmp = false;             // --xmp: each photo's faces into its sidecar
    // --people: the faces are grouped by person (group_people) at this
    // threshold, and each record carries its faces' persons.
    std::optional<double> people_threshold;
    // With people: the descriptor file, written as the images are handed
    // over (its journal) and replaced in one step; empty: none.
    std::string descriptor_file;
};

class record_sink {
public:
    virtual ~record_sink() = default;

    // An image whose record of an earlier output is still true: its bytes
    // are written again as they are.
    //   requires: the run does not group people (it reuses descriptors)
    virtual void reused(const std::string& path, const earlier_record& record) = 0;

    // With people: an image whose faces and descriptors of an earlier run
    // (its descriptor file) are still true; written with the persons of
    // this run's grouping.
    virtual void reused(const std::string& path, const file_stamp& stamp, const described_photo& photo) = 0;

    // An image that was searched, or skipped (outcome.error set). An image
    // the format cannot name (dataset_format::name_problem) is skipped with
    // that reason, after the sheet has taken it.
    virtual void searched(const std::string& path, const image_outcome& outcome) = 0;

    // Writes what is held back, the dataset's end and the sheet's page,
    // then commits the output file.
    virtual void finish() = 0;
};

// ensures: returns the sink for `settings`, which has written the
//          dataset's opening to `out`: with a people threshold the one that
//          holds the records, else the one that writes them at once.
//   requires: out and report outlive the sink.
//   throws: std::runtime_error when the descriptor file's journal cannot be
//           made (see output_file).
std::unique_ptr<record_sink> make_record_sink(const record_settings& settings, output_file& out,
                                              progress& report);

}  // namespace velmar::find

#endif
