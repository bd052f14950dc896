// The XML dataset writer: exact bytes, and dlib's own reader as the oracle.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <dlib/data_io.h>

#include "app/export/xml_dataset.h"
#include "app/thread_budget.h"
#include "tests/support/temp_dir.h"

namespace {

// Pins the dataset XML to literal strings typed out here, so a change in the functions under test
// cannot move the expectation along with it. The tests begin with the header, footer and box lines
// as plain strings, go on to whole files written by save_xml_dataset and read back byte for byte,
// and end by loading such files with dlib's reader. Files go into a temp_dir local to each test,
// so the tests share only these two constants and read_file and may run in any order. The last
// test is separate and checks the thread budget.
const std::string header =
    "<?xml version = '1.0' encoding = 'ISO-8859-1'?>\n"
    "<?xml-stylesheet type = 'text/xsl' href = 'image_metadata_stylesheet.xsl'?>\n"
    "<dataset>\n"
    "<name>Velmar face finder dataset</name>\n"
    "<comment>Created by Velmar face finder</comment>\n"
    "<images>\n";
const std::string footer = "</images>\n</dataset>\n";

// Opened in binary so the bytes come back untranslated. A file that does not open gives an empty
// string rather than an error, which then fails the comparison in the caller.
std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

TEST(XmlDataset, HeaderAndFooterLineLengths)
{
    // Line lengths, line feed included, as the format fixes them.
    const std::vector<std::size_t> expected = {48, 76, 10, 40, 49, 9, 10, 11};
    std::istringstream lines(velmar::dataset_header() + velmar::dataset_footer());
    std::vector<std::size_t> lengths;
    // getline drops the line feed, so one is added back: "<images>" is 8 characters and counts as
    // 9. A last line without its line feed would count the same, which is why the full strings are
    // compared as well.
    for (std::string line; std::getline(lines, line);)
        lengths.push_back(line.size() + 1);
    EXPECT_EQ(lengths, expected);
    EXPECT_EQ(velmar::dataset_header(), header);
    EXPECT_EQ(velmar::dataset_footer(), footer);
}

TEST(XmlDataset, BoxLines)
{
    struct row {
        dlib::rectangle box;
        std::string line;
    };
    // The corners are left, top, right, bottom and both ends belong to the box, so 10 to 109 is
    // 109 - 10 + 1 = 100 wide. When right is less than left, or bottom less than top, dlib calls
    // the rectangle empty and both sizes are 0: the third row prints height 0 although 40 to 80
    // would span 41.
    const std::vector<row> rows = {
        {dlib::rectangle(10, 20, 109, 139), "<box top='20' left='10' width='100' height='120'/>\n"},
        {dlib::rectangle(-4, -7, 45, 52), "<box top='-7' left='-4' width='50' height='60'/>\n"},
        {dlib::rectangle(30, 40, 29, 80), "<box top='40' left='30' width='0' height='0'/>\n"},
        {dlib::rectangle(30, 40, 60, 39), "<box top='40' left='30' width='0' height='0'/>\n"},
        {dlib::rectangle(5, 6, 5, 6), "<box top='6' left='5' width='1' height='1'/>\n"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(velmar::box_line(r.box), r.line) << r.box;
}

TEST(XmlDataset, WholeFileBytes)
{
    struct row {
        std::string image_file;
        std::vector<dlib::rectangle> faces;
        std::string image_part;
    };
    // Apostrophes quote the name unless it holds one itself, and then double quotes do. A name
    // with both kinds fits neither, so its whole block goes, boxes included, while header and
    // footer remain. The percent signs must come out as they went in, not be taken for format
    // directives.
    const std::vector<row> rows = {
        {"", {}, "<image file=''>\n</image>\n"},
        {"/photos/empty.png", {}, "<image file='/photos/empty.png'>\n</image>\n"},
        {"a.jpg",
         {dlib::rectangle(-4, -7, 45, 52), dlib::rectangle(10, 20, 109, 139)},
         "<image file='a.jpg'>\n"
         "<box top='-7' left='-4' width='50' height='60'/>\n"
         "<box top='20' left='10' width='100' height='120'/>\n"
         "</image>\n"},
        {"/p/it's & b.jpg", {}, "<image file=\"/p/it's & b.jpg\">\n</image>\n"},
        {"/p/\"quoted\" & b.jpg", {}, "<image file='/p/\"quoted\" & b.jpg'>\n</image>\n"},
        // Names dlib's reader cannot give back leave the image out.
        {"/p/a <b>.jpg", {dlib::rectangle(1, 2, 3, 4)}, ""},
        {"/p/it's \"both\".jpg", {}, ""},
        {"/p/100%d%s%n.jpg", {}, "<image file='/p/100%d%s%n.jpg'>\n</image>\n"},
    };
    temp_dir dir;
    for (const auto& r : rows) {
        const std::string path = dir.file("out.xml");
        ASSERT_TRUE(velmar::save_xml_dataset(path, r.image_file, r.faces));
        EXPECT_EQ(read_file(path), header + r.image_part + footer) << r.image_file;
    }
}

TEST(XmlDataset, SavingTwiceKeepsOnlyTheSecond)
{
    temp_dir dir;
    const std::string path = dir.file("twice.xml");
    // The first file is far longer than the second, so bytes left over from it would show after
    // the second footer.
    const std::vector<dlib::rectangle> many(20, dlib::rectangle(1, 2, 300, 400));
    ASSERT_TRUE(velmar::save_xml_dataset(path, "/a/very/long/first/name.jpg", many));
    ASSERT_TRUE(velmar::save_xml_dataset(path, "b.png", {}));
    EXPECT_EQ(read_file(path), header + "<image file='b.png'>\n</image>\n" + footer);
}

TEST(XmlDataset, UnopenableFileIsLeftAlone)
{
    temp_dir dir;
    // The parent folder does not exist, so the open fails; the save must report false and must not
    // create the path.
    const std::string path = dir.file("missing_dir/out.xml");
    EXPECT_FALSE(velmar::save_xml_dataset(path, "a.jpg", {dlib::rectangle(1, 1, 9, 9)}));
    EXPECT_FALSE(std::ifstream(path).good());
}

TEST(XmlDataset, DlibReadsTheSameBoxes)
{
    temp_dir dir;
    const std::string path = dir.file("faces.xml");
    const std::vector<dlib::rectangle> faces = {dlib::rectangle(-4, -7, 45, 52),
                                                dlib::rectangle(10, 20, 109, 139),
                                                dlib::rectangle(200, 10, 279, 89)};
    ASSERT_TRUE(velmar::save_xml_dataset(path, "/photos/group.jpg", faces));

    dlib::image_dataset_metadata::dataset data;
    dlib::image_dataset_metadata::load_image_dataset_metadata(data, path);
    EXPECT_EQ(data.name, "Velmar face finder dataset");
    EXPECT_EQ(data.comment, "Created by Velmar face finder");
    ASSERT_EQ(data.images.size(), 1u);
    EXPECT_EQ(data.images[0].filename, "/photos/group.jpg");
    std::vector<dlib::rectangle> read;
    for (const auto& box : data.images[0].boxes)
        read.push_back(box.rect);
    // The file holds width and height, not the far corner, so this also checks the inclusive
    // arithmetic both ways: right 45 is written as width 50 and must come back as -4 + 50 - 1 =
    // 45.
    EXPECT_EQ(read, faces);
}

TEST(XmlDataset, DlibReadsBackEveryNameItCanCarry)
{
    struct row {
        std::string name;
        bool carried;
    };
    const std::vector<row> rows = {
        {"plain.jpg", true},        {"it's.jpg", true},         {"say \"cheese\".jpg", true},
        {"a & b &amp; c.jpg", true}, {"line\nfeed.jpg", true},   {"tab\tand\rreturn.jpg", true},
        {"]]>.jpg", false},          {"<b>.jpg", false},         {"a>b.jpg", false},
        {"it's \"both\".jpg", false}, {"\xff\xfe latin.jpg", true}, {"", true},
    };
    temp_dir dir;
    for (const auto& r : rows) {
        EXPECT_EQ(velmar::xml_can_carry(r.name), r.carried) << r.name;
        const std::string path = dir.file("names.xml");
        // The save succeeds for a refused name too: it only leaves the image out, and the file
        // must still load.
        ASSERT_TRUE(velmar::save_xml_dataset(path, r.name, {dlib::rectangle(1, 2, 30, 40)}));
        dlib::image_dataset_metadata::dataset data;
        ASSERT_NO_THROW(dlib::image_dataset_metadata::load_image_dataset_metadata(data, path)) << r.name;
        if (r.carried) {
            ASSERT_EQ(data.images.size(), 1u) << r.name;
            EXPECT_EQ(data.images[0].filename, r.name);
            EXPECT_EQ(data.images[0].boxes.size(), 1u);
        } else {
            EXPECT_TRUE(data.images.empty()) << r.name;
        }
    }
}

TEST(ThreadBudget, HalfOfTheMaximumAndAtLeastOne)
{
    // Halving rounds down, so 9 gives 4 and 3 gives 1; for 1 the half would be 0 and is raised to
    // 1.
    const std::vector<std::pair<int, int>> rows = {{1, 1}, {2, 1}, {3, 1}, {4, 2}, {8, 4}, {9, 4}};
    for (const auto& [max_threads, budget] : rows)
        EXPECT_EQ(velmar::thread_budget(max_threads), budget) << max_threads;
}
