#include "record_sinks.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "contact_sheet.h"
#include "dataset/xmp_sidecar.h"
#include "recognition/people_grouping.h"

namespace velmar::find {

namespace {

// What both sinks share: the format, the output, the progress, the sheet
// and the sidecars.
class sink_base : public record_sink {
protected:
    sink_base(const record_settings& settings, output_file& out, progress& report)
        : format_(*settings.format), search_(settings.search), out_(out), report_(report),
          sheet_folder_(settings.sheet_folder), xmp_(settings.xmp)
    {
    }

    // The dataset's opening, once the sink is set up.
    void open() { out_.write(format_.begin()); }

    // Why the dataset leaves a searched image out: the format cannot name
    // it, or the image was skipped; empty when it is written.
    std::string record_error(const std::string& path, const image_outcome& outcome) const
    {
        const std::string problem = format_.name_problem(path);
        return problem.empty() ? outcome.error : problem;
    }

    // Writes the sidecar of `path`, its faces named "Person K" by
    // `persons`; returns why it could not, or empty. Without xmp, nothing.
    std::string write_sidecar(const std::string& path, const described_photo& photo, const std::vector<int>* persons)
    {
        if (!xmp_)
            return {};
        std::vector<face_region> regions;
        for (std::size_t i = 0; i < photo.faces.size(); ++i) {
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

    // The dataset's end, the sheet's page, and the output committed.
    void close()
    {
        out_.write(format_.end());
        if (!sheet_folder_.empty())
            sheet_.write(sheet_folder_);
        out_.commit();
    }

    bool with_sheet() const { return !sheet_folder_.empty(); }

    const dataset_format& format_;
    const std::string search_;
    output_file& out_;
    progress& report_;
    const std::string sheet_folder_;
    contact_sheet sheet_;
    const bool xmp_;
};

// Each record written as its image is done.
class written_records final : public sink_base {
public:
    written_records(const record_settings& settings, output_file& out, progress& report)
        : sink_base(settings, out, report)
    {
        open();
    }

    void reused(const std::string& path, const earlier_record& record) override
    {
        out_.write(record.text);
        report_.processed(path, record.faces);
    }

    void reused(const std::string&, const file_stamp&, const described_photo&) override
    {
        throw std::logic_error("a photo's descriptors reused by a run that groups no people");
    }

    void searched(const std::string& path, const image_outcome& outcome) override
    {
        if (with_sheet() && outcome.error.empty())
            sheet_.add_photo(path, outcome.width, outcome.height, outcome.faces);
        else if (with_sheet())
            sheet_.add_skipped(path, outcome.error);
        const std::string error = record_error(path, outcome);
        if (!error.empty()) {
            report_.skipped(path, error);
            out_.write(format_.skipped(path, error));
            return;
        }
        out_.write(format_.image(path, outcome.stamp, search_, outcome.faces, {outcome.width, outcome.height}));
        std::string sidecar_error;
        if (xmp_) {
            described_photo photo;
            photo.width = outcome.width;
            photo.height = outcome.height;
            photo.orientation = outcome.orientation;
            photo.faces = outcome.faces;
            sidecar_error = write_sidecar(path, photo, nullptr);
        }
        if (sidecar_error.empty())
            report_.processed(path, outcome.faces.size());
        else
            report_.skipped(path, sidecar_error);
    }

    void finish() override { close(); }
};

// The records held until the end, when the faces of every image are
// grouped by person and each record is written with its faces' persons;
// the descriptors reach the descriptor file's journal as the images come.
class grouped_records final : public sink_base {
public:
    grouped_records(const record_settings& settings, output_file& out, progress& report)
        : sink_base(settings, out, report), threshold_(*settings.people_threshold)
    {
        if (!settings.descriptor_file.empty()) {
            descriptors_ =
                std::make_unique<output_file>(settings.descriptor_file, -1, true, output_target::regular_file);
            descriptors_->write(descriptor_file_header());
        }
        open();
    }

    void reused(const std::string&, const earlier_record&) override
    {
        throw std::logic_error("a record reused as it is by a run that groups people");
    }

    void reused(const std::string& path, const file_stamp& stamp, const described_photo& photo) override
    {
        held_image image;
        image.path = path;
        image.stamp = stamp;
        image.photo = photo;
        hold(std::move(image));
        report_.processed(path, photo.faces.size());
    }

    void searched(const std::string& path, const image_outcome& outcome) override
    {
        held_image image;
        image.path = path;
        image.stamp = outcome.stamp;
        image.photo.key = record_key(outcome.stamp, search_);
        image.photo.width = outcome.width;
        image.photo.height = outcome.height;
        image.photo.orientation = outcome.orientation;
        image.photo.faces = outcome.faces;
        image.photo.descriptors = outcome.descriptors;
        // The sheet is made at the end, with the persons.
        image.sheet = !with_sheet()            ? held_image::none
                      : outcome.error.empty() ? held_image::photo_shown
                                              : held_image::skip_shown;
        image.sheet_reason = outcome.error;
        const std::string error = record_error(path, outcome);
        if (!error.empty()) {
            report_.skipped(path, error);
            image.skipped = true;
            image.text = format_.skipped(path, error);
        } else {
            report_.processed(path, outcome.faces.size());
        }
        hold(std::move(image));
    }

    void finish() override
    {
        std::vector<face_descriptor> descriptors;
        for (const held_image& image : held_)
            if (!image.skipped)
                descriptors.insert(descriptors.end(), image.photo.descriptors.begin(), image.photo.descriptors.end());
        const std::vector<int> persons = group_people(descriptors, threshold_);
        auto next = persons.begin();
        for (const held_image& image : held_) {
            // A photo the dataset leaves out is on the sheet without persons.
            std::vector<int> own(image.photo.faces.size(), 0);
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
            if (const std::string error = write_sidecar(image.path, image.photo, &own); !error.empty())
                report_.skipped_after_processed(image.path, error);
        }
        if (descriptors_)
            descriptors_->commit();
        held_.clear();
        close();
    }

private:
    // Each image's record in order: a skip, its text already made, or its
    // faces and descriptors to be written with their persons.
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

    // Holds `image` until the end, its descriptors in the journal.
    void hold(held_image image)
    {
        if (descriptors_ && !image.skipped)
            descriptors_->write(descriptor_record(image.path, image.photo));
        held_.push_back(std::move(image));
    }

    const double threshold_;
    std::unique_ptr<output_file> descriptors_;  // its journal while the run goes
    std::vector<held_image> held_;
};

}  // namespace

std::unique_ptr<record_sink> make_record_sink(const record_settings& settings, output_file& out, progress& report)
{
    if (settings.people_threshold)
        return std::make_unique<grouped_records>(settings, out, report);
    return std::make_unique<written_records>(settings, out, report);
}

}  // namespace velmar::find
