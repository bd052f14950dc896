// The CSV format: one row per face (one without face fields for an image
// without faces), no header (dataset_text.h, csv_lines).
#include "output_formats.h"

#include <vector>

#include "record_checks.h"

namespace velmar {

namespace {

class csv_format final : public dataset_format {
public:
    const char* option() const override { return "csv"; }
    const char* name() const override { return "CSV"; }
    bool names(const std::string& path) const override { return name_ends_with(path, ".csv"); }
    bool begins(const std::string& text) const override { return text[0] != '<' && text[0] != '{'; }

    std::string image_record(const std::string& image_file, const file_stamp& stamp, const std::string& search,
                             const std::vector<face>& faces, image_extent,
                             const std::vector<int>* persons) const override
    {
        return csv_lines(image_file, stamp, search, faces, persons);
    }

    void read(const std::string& text, const std::string& name, bool journal, earlier_records& records) const override;
    std::string key(const std::string& image_file) const override { return csv_field(image_file); }
};

void csv_format::read(const std::string& text, const std::string& name, bool journal,
                      earlier_records& records) const
{
    // An image's rows follow each other: one per face, or one without face.
    std::string key;
    earlier_record record;
    bool written = true;  // every row of the record is one the writer makes
    const auto keep = [&] {
        if (!key.empty() && written)
            records[key] = record;
        else if (!key.empty())
            records.erase(key);
    };
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t field_end = csv_field_end(text, at);
        const std::size_t line_end =
            field_end == std::string::npos ? field_end : text.find('\n', field_end);
        if (line_end == std::string::npos) {
            if (journal)
                break;
            not_an_output(name, "a CSV row without its line end", at);
        }
        if (field_end == at || text[field_end] != ',')
            not_an_output(name, "a CSV row without its path", at);
        const std::vector<std::string> fields =
            split_commas(text.substr(field_end + 1, line_end - field_end - 1));
        // Rows of earlier versions end with the mtime, without the search;
        // those of a run that grouped people ("+people" searches) with the
        // person after it.
        std::string stamp;
        const bool person = fields.size() == 10 && fields[8].size() > 7 &&
                            fields[8].compare(fields[8].size() - 7, 7, "+people") == 0 &&
                            fields[9].find_first_not_of("0123456789") == std::string::npos;
        if ((fields.size() != 8 && fields.size() != 9 && !person) ||
            !read_stamp_fields(fields[6], fields[7], stamp) ||
            (fields.size() >= 9 && !add_search_field(fields[8], stamp)))
            not_an_output(name, "a CSV row without its 6 face fields, size and mtime (then search, and person with "
                                "+people)",
                          at);
        const bool face = !fields[0].empty();
        for (std::size_t i = 0; i < 6; ++i)
            if (fields[i].empty() == face)
                not_an_output(name, "a CSV row with only some face fields", at);
        std::string row_key = text.substr(at, field_end - at);
        std::string row = text.substr(at, line_end + 1 - at);
        const bool row_written =
            !face || face_fields_written(fields[0], fields[1], fields[2], fields[3], fields[4], fields[5]);
        if (face && row_key == key && record.faces > 0 && stamp == record.key) {
            record.text += row;
            ++record.faces;
            written = written && row_written;
        } else {
            keep();
            key = std::move(row_key);
            record = {stamp, std::move(row), face ? 1u : 0u};
            written = row_written;
        }
        at = line_end + 1;
    }
    // An image's rows may span several writes' worth of lines: the last
    // image of a journal may be cut at a line end, so it is searched again.
    if (!journal)
        keep();
}

}  // namespace

const dataset_format& csv_output_format()
{
    static const csv_format format;
    return format;
}

}  // namespace velmar
