// The size and mtime each output records of its images, as dlib's reader,
// the merge and a later run (earlier_output) read them back.
#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <dlib/data_io.h>

#include "dataset/output_formats.h"
#include "dataset/earlier_output.h"
#include "dataset/xml_dataset.h"
#include "dataset/xml_merge.h"
#include "tests/support/read_file.h"
#include "tests/support/temp_dir.h"

namespace {

using output_format = const velmar::dataset_format*;

// The search every record here was made with.
const std::string searched_with = "hog+small";

struct image {
    std::string file;
    velmar::file_stamp stamp;
    std::vector<velmar::face> faces;
};

const std::vector<velmar::face> two_faces = {
    {dlib::rectangle(-4, -7, 45, 52), 0.1234567, velmar::model_id::built_in},
    {dlib::rectangle(10, 20, 109, 139), 2.5, velmar::model_id::left_small},
};

// Names each format must quote or escape, an image without faces, and
// stamps that differ in one part only.
const std::vector<image> images = {
    {"a.jpg", {1000, 1702823456, 5}, two_faces},
    {"b,\"c\".jpg", {1000, 1702823456, 6}, {two_faces[1]}},
    {"d'e \xe9.jpg", {2000, -3, 999999999}, two_faces},
    {"none.jpg", {0, 0, 0}, {}},
};

std::string record_of(output_format format, const image& i)
{
    return format->image(i.file, i.stamp, searched_with, i.faces, {640, 480});
}

std::string output_of(output_format format, const std::vector<image>& list)
{
    std::string text = format->begin();
    for (const auto& i : list)
        text += record_of(format, i);
    return text + format->skipped("bad.png", "damaged PNG") +
           format->end();
}

// Every format there is.
const std::vector<const velmar::dataset_format*>& all_formats = velmar::dataset_formats();

}  // namespace

TEST(RecordedStamps, DlibReadsAStampedDatasetWithTheSameNamesAndBoxes)
{
    temp_dir dir;
    {
        std::ofstream(dir.file("faces.xml"), std::ios::binary) << output_of(&velmar::xml_output_format(), images);
    }
    dlib::image_dataset_metadata::dataset data;
    dlib::image_dataset_metadata::load_image_dataset_metadata(data, dir.file("faces.xml"));
    ASSERT_EQ(data.images.size(), images.size());
    for (std::size_t i = 0; i < images.size(); ++i) {
        EXPECT_EQ(data.images[i].filename, images[i].file);
        ASSERT_EQ(data.images[i].boxes.size(), images[i].faces.size());
        for (std::size_t b = 0; b < images[i].faces.size(); ++b)
            EXPECT_EQ(data.images[i].boxes[b].rect, images[i].faces[b].rect);
    }
}

TEST(RecordedStamps, MergeKeepsEachImageLineWhole)
{
    const std::string first = output_of(&velmar::xml_output_format(), {images[0], images[3]});
    const std::string second = output_of(&velmar::xml_output_format(), {images[1], images[2]});
    EXPECT_EQ(velmar::merge_datasets({first, second}),
              output_of(&velmar::xml_output_format(), {images[0], images[1], images[2], images[3]}));
    const std::string header = velmar::dataset_header(), footer = velmar::dataset_footer();
    // Damaged stamps.
    for (const std::string line :
         {"<image file='a.jpg' size='1'>\n", "<image file='a.jpg' size='x' mtime='1.000000000'>\n",
          "<image file='a.jpg' size='1' mtime='1.5'>\n",
          "<image file='a.jpg' mtime='1.000000000' size='1'>\n"})
        EXPECT_THROW(velmar::merge_datasets({header + line + "</image>\n" + footer}),
                     std::runtime_error)
            << line;
}

TEST(EarlierOutput, ReusesARecordOnlyForTheStampItWasWrittenWith)
{
    for (const output_format format : all_formats) {
        SCOPED_TRACE(format->name());
        velmar::earlier_output earlier;
        earlier.add(output_of(format, images), "out", false);
        ASSERT_EQ(earlier.format(), format);
        for (const auto& i : images) {
            const velmar::earlier_record* record = earlier.find(i.file, i.stamp, searched_with);
            ASSERT_NE(record, nullptr) << i.file;
            EXPECT_EQ(record->text, record_of(format, i));
            EXPECT_EQ(record->faces, i.faces.size());
            const velmar::file_stamp& s = i.stamp;
            EXPECT_EQ(earlier.find(i.file, {s.size + 1, s.seconds, s.nanoseconds}, searched_with), nullptr);
            EXPECT_EQ(earlier.find(i.file, {s.size, s.seconds + 1, s.nanoseconds}, searched_with), nullptr);
            EXPECT_EQ(earlier.find(i.file, {s.size, s.seconds, (s.nanoseconds + 1) % 1000000000}, searched_with),
                      nullptr);
            // Nor for other search options.
            for (const std::string other : {"hog", "neural+small", "hog+small+upright"})
                EXPECT_EQ(earlier.find(i.file, s, other), nullptr) << other;
        }
        EXPECT_EQ(earlier.find("bad.png", {}, searched_with), nullptr);
        EXPECT_EQ(earlier.find("other.jpg", images[0].stamp, searched_with), nullptr);
    }
}

TEST(EarlierOutput, AJournalCutShortKeepsItsWholeRecordsAndWins)
{
    for (const output_format format : all_formats) {
        SCOPED_TRACE(format->name());
        // The journal of a later run: a.jpg changed, b was searched, the
        // record of d'e was cut short by the end of the run.
        image changed = images[0];
        changed.stamp.size += 1;
        changed.faces = {two_faces[1]};
        const std::string cut = record_of(format, images[2]);
        for (std::size_t keep = 0; keep < cut.size(); keep += cut.size() / 3) {
            velmar::earlier_output earlier;
            earlier.add(output_of(format, {images[0], images[3]}), "out", false);
            earlier.add(format->begin() + record_of(format, changed) +
                            record_of(format, images[1]) + cut.substr(0, keep),
                        "out.journal", true);
            EXPECT_EQ(earlier.find("a.jpg", images[0].stamp, searched_with), nullptr);
            ASSERT_NE(earlier.find("a.jpg", changed.stamp, searched_with), nullptr);
            EXPECT_EQ(earlier.find("a.jpg", changed.stamp, searched_with)->text, record_of(format, changed));
            // CSV cannot tell a record cut at a line end: its last whole
            // lines are left out.
            const bool last_lines = cut.substr(0, keep).find('\n') == std::string::npos;
            EXPECT_EQ(earlier.find(images[1].file, images[1].stamp, searched_with) == nullptr,
                      format == &velmar::csv_output_format() && last_lines);
            EXPECT_NE(earlier.find("none.jpg", images[3].stamp, searched_with), nullptr);
            EXPECT_EQ(earlier.find(images[2].file, images[2].stamp, searched_with), nullptr) << keep;
        }
    }
    // A JSON Lines error object for an image makes it searched again.
    velmar::earlier_output earlier;
    earlier.add(output_of(&velmar::jsonl_output_format(), images), "out", false);
    earlier.add(velmar::jsonl_output_format().skipped("a.jpg", "cannot open"), "out.journal", true);
    EXPECT_EQ(earlier.find("a.jpg", images[0].stamp, searched_with), nullptr);
    EXPECT_NE(earlier.find("none.jpg", images[3].stamp, searched_with), nullptr);
}

TEST(EarlierOutput, RefusesWhatIsNotAnOutputOfVelmarFind)
{
    const std::string csv = output_of(&velmar::csv_output_format(), images);
    const std::string jsonl = output_of(&velmar::jsonl_output_format(), images);
    const std::vector<std::string> foreign = {
        "\x89PNG\r\n\x1a\n\0\0\0",
        "hello\n",
        "a.jpg,1,2,3,4,0.500000,built-in\n",               // a row without size and mtime
        "a.jpg,1,2,3,4,,,10,1.000000000\n",                 // some face fields only
        "a.jpg,,,,,,,10,1.5\n",                             // an mtime without nine decimals
        "a.jpg,,,,,,,10,1.000000000,\n",                    // an empty search
        "a.jpg,,,,,,,10,1.000000000,HOG;rm\n",              // a search no run names
        "a.jpg,,,,,,,10,1.000000000,hog,x\n",               // a field too many
        csv.substr(0, csv.size() - 1),                      // the last row cut short
        "\"a.jpg,,,,,,,10,1.000000000\n",                   // a quote that does not close
        "{\"path\":\"a.jpg\",\"width\":1,\"height\":1,\"faces\":[]}\n",  // no size and mtime
        jsonl.substr(0, jsonl.size() - 2),
        "<?xml version='1.0'?>\n<dataset>\n",
        velmar::dataset_header() + "<image file='a.jpg' size='1'>\n</image>\n" + velmar::dataset_footer(),
        velmar::dataset_header() + "<image file='a.jpg' size='1' mtime='1.000000000' search=''>\n</image>\n" +
            velmar::dataset_footer(),
        velmar::dataset_header() + "<image file='a.jpg' size='1' mtime='1.000000000' search='a b'>\n</image>\n" +
            velmar::dataset_footer(),
    };
    for (const auto& text : foreign) {
        velmar::earlier_output earlier;
        EXPECT_THROW(earlier.add(text, "out", false), std::runtime_error) << text;
    }
    // An output and a journal of different formats.
    velmar::earlier_output earlier;
    earlier.add(output_of(&velmar::xml_output_format(), images), "out", false);
    EXPECT_THROW(earlier.add(csv, "out.journal", true), std::runtime_error);
}
