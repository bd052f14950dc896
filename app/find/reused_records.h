#ifndef VELMAR_APP_FIND_REUSED_RECORDS_H
#define VELMAR_APP_FIND_REUSED_RECORDS_H

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

#include "dataset/descriptor_file.h"
#include "dataset/earlier_output.h"
#include "options.h"
#include "record_sinks.h"

// What a run with --update keeps of its earlier output: the records of the
// images whose file and search have not changed since, written again in
// their place in the list instead of searching those images.
namespace velmar::find {

class reused_records {
public:
    // Reads opts.update and its journal (read_earlier_output) and, with
    // opts.people, the descriptor file beside it and its journal
    // (read_descriptors_beside). `search` is the run's search_name, "+people"
    // added with opts.people: a record made with other search options is
    // not reused, nor one of a run that grouped people in one that does
    // not, or the other way.
    //   requires: !opts.update.empty()
    //   throws: std::runtime_error saying why, when a file cannot be read or
    //           the output is in another format than opts.format given.
    reused_records(const options& opts, std::string search);

    // The format of the earlier output; for a journal cut off before its
    // first record (CSV and JSON Lines have no header), the one given, or
    // else the one its name tells (format_of_name).
    const dataset_format* format() const { return format_; }

    // ensures: returns true when the file at `path`, stamped now
    //          (stamp_of), has a record to reuse. Without people that is a
    //          record of the earlier output; with people, the file's faces
    //          and descriptors in the descriptor file, whose records are
    //          written again with this run's persons.
    bool has_record(const std::string& path) const;

    // Stamps every image now and keeps the record of each that has one.
    //   ensures: returns the places in `images` of those that have none, in
    //            order: the images to search.
    std::vector<std::size_t> choose(const std::vector<std::string>& images);

    // requires: choose(images) was called and kept a record for images[i].
    // ensures: hands that record to `outputs`, as record_sink::reused.
    void write(std::size_t i, const std::vector<std::string>& images, record_sink& outputs) const;

private:
    const described_photo* described(const std::string& path, const file_stamp& stamp) const;
    bool has_record(const std::string& path, const file_stamp& stamp) const;

    std::string search_;
    bool people_ = false;
    const dataset_format* format_ = &xml_output_format();
    earlier_output earlier_;
    // With people: the faces and descriptors of the earlier run, by path.
    std::unordered_map<std::string, described_photo> described_;
    // What choose() kept of an image: its stamp, and its record of the
    // earlier output or (with people) its described photo; neither when it
    // is searched.
    struct kept_record {
        file_stamp stamp;
        const earlier_record* record = nullptr;
        const described_photo* photo = nullptr;
    };
    std::vector<kept_record> kept_;  // by place in the list
};

}  // namespace velmar::find

#endif
