// The XML format: dlib's image dataset (xml_dataset.h), all images in one.
#include "output_formats.h"

#include <algorithm>
#include <sstream>
#include <vector>

#include "record_checks.h"
#include "xml_dataset.h"
#include "xml_merge.h"

namespace velmar {

namespace {

// Whether every line between an XML record's first and last is a box line
// as box_line writes it without a person (an output of a run without
// --people, whose records are reused).
bool xml_boxes_written(const std::string& block)
{
    std::istringstream lines(block);
    std::vector<std::string> all;
    for (std::string line; std::getline(lines, line);)
        all.push_back(line + "\n");
    box_lines_check boxes;
    for (std::size_t i = 1; i + 1 < all.size(); ++i)
        if (!boxes.take(all[i]) || all[i].find("<label>") != std::string::npos)
            return false;
    return boxes.complete();
}

class xml_format final : public dataset_format {
public:
    const char* option() const override { return "xml"; }
    const char* name() const override { return "XML"; }
    bool names(const std::string&) const override { return false; }  // the default
    bool begins(const std::string& text) const override { return text[0] == '<'; }
    bool merges() const override { return true; }

    std::string begin() const override { return dataset_header(); }
    std::string image_record(const std::string& image_file, const file_stamp& stamp, const std::string& search,
                             const std::vector<face>& faces, image_extent,
                             const std::vector<int>* persons) const override
    {
        std::vector<dlib::rectangle> boxes;
        std::vector<std::vector<dlib::dpoint>> points;
        for (const auto& face : faces) {
            boxes.push_back(face.rect);
            points.push_back(face.points);
        }
        return image_lines(image_file, boxes, points, &stamp, search, persons);
    }
    std::string name_problem(const std::string& image_file) const override { return xml_name_problem(image_file); }
    std::string end() const override { return dataset_footer(); }

    void check_opening(const std::string& opening, const std::string& name) const override
    {
        const std::string header = dataset_header();
        const std::size_t compared = std::min(header.size(), opening.size());
        if (opening.compare(0, compared, header, 0, compared) != 0)
            not_an_output(name, "an XML opening other than a dataset's", 0);
    }
    void read(const std::string& text, const std::string& name, bool journal, earlier_records& records) const override;
    std::string key(const std::string& image_file) const override { return image_file; }
};

void xml_format::read(const std::string& text, const std::string& name, bool journal,
                      earlier_records& records) const
{
    std::string whole = text;
    if (journal) {
        // Up to the last complete image, closed as a whole dataset; a name
        // in the dataset holds no "<", so "</image>" ends an image block.
        const std::string header = dataset_header(), close = image_close_line();
        if (text.size() < header.size() && header.compare(0, text.size(), text) == 0)
            return;
        const std::size_t end = text.rfind(close);
        whole = (end == std::string::npos || end < header.size()
                     ? text.substr(0, header.size())
                     : text.substr(0, end + close.size())) +
                dataset_footer();
    }
    std::istringstream in(whole);
    dataset_reader reader(in, name);
    while (reader.next()) {
        // A record its writer would not have made is dropped: its photo
        // is searched again.
        if (reader.stamp().empty() || !xml_boxes_written(reader.block())) {
            records.erase(reader.file());
            continue;
        }
        std::size_t lines = 0;
        for (const char c : reader.block())
            lines += c == '\n';
        records[reader.file()] = {reader.stamp(), reader.block(), lines - 2};
    }
}

}  // namespace

const dataset_format& xml_output_format()
{
    static const xml_format format;
    return format;
}

}  // namespace velmar
