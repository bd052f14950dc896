// The dataset module: the XML writer (exact bytes, dlib's own reader and a
// standard XML parser as the oracles), the CSV writer, and the reader that
// merges XML datasets.
#include <gtest/gtest.h>

#include <algorithm>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dlib/data_io.h>

#include "dataset/output_formats.h"
#include "dataset/xml_dataset.h"
#include "dataset/xml_merge.h"
#include "tests/support/dataset_of.h"
#include "tests/support/read_file.h"
#include "tests/support/temp_dir.h"

namespace {

// Spelled out by hand, not taken from dataset_header(), so a changed byte in the writer shows as a
// mismatch. The whole-file tests build their expectation as header, image part, footer.
const std::string header =
    "<?xml version = '1.0' encoding = 'ISO-8859-1'?>\n"
    "<?xml-stylesheet type = 'text/xsl' href = 'image_metadata_stylesheet.xsl'?>\n"
    "<dataset>\n"
    "<name>Velmar face finder dataset</name>\n"
    "<comment>Created by Velmar face finder</comment>\n"
    "<images>\n";
const std::string footer = "</images>\n</dataset>\n";

// What a standard XML parser (Python's xml.etree) reads from each of
// `files`: per file, the image names with each character taken back to its
// ISO-8859-1 byte, or nothing when the file does not parse. The bool tells
// whether it parsed.
std::vector<std::pair<bool, std::vector<std::string>>> standard_parser_names(
    const std::vector<std::string>& files)
{
    // The shell gets the script in single quotes, so the Python code itself uses double quotes.
    // Names travel as hex behind an "h": an empty name still makes a word, and a name with blanks
    // or line feeds stays one word on one line. Python evaluates the arguments of print before
    // printing, so a file that fails to parse gives a plain "bad".
    std::string command =
        "python3 -c 'import sys, xml.etree.ElementTree as E\n"
        "for f in sys.argv[1:]:\n"
        "  try: print(\"ok\", *(\"h\" + i.get(\"file\").encode(\"latin-1\").hex() for i in "
        "E.parse(f).iter(\"image\")))\n"
        "  except E.ParseError: print(\"bad\")'";
    // The paths go in unquoted and must hold no blank or shell character; the callers pass
    // numbered files such as 0.xml in a temp_dir.
    for (const auto& file : files)
        command += " " + file;
    // The deleter pclose also waits for Python to end. If popen returns null, the deleter is not
    // run, the loop below reads nothing and the result is empty, which the callers' size checks
    // notice.
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> pipe(::popen(command.c_str(), "r"),
                                                              ::pclose);
    std::string out;
    char buffer[4096];
    for (std::size_t got; pipe && (got = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;)
        out.append(buffer, got);

    // One entry per output line, in the order of `files`, so callers can use the same index for
    // both.
    std::vector<std::pair<bool, std::vector<std::string>>> result;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string word;
        words >> word;
        result.push_back({word == "ok", {}});
        while (words >> word) {
            std::string name;
            // Starts at 1 to step over the "h" and takes two hex digits at a time: "h612e" gives
            // 'a' from "61" and '.' from "2e". A lone "h" has no pair and leaves the name empty.
            for (std::size_t i = 1; i + 1 < word.size(); i += 2)
                name += static_cast<char>(std::stoi(word.substr(i, 2), nullptr, 16));
            result.back().second.push_back(name);
        }
    }
    return result;
}

// An exception from dlib's loader passes through to the caller. The test that feeds it raw image
// lines catches it and counts the file as one that gives back no names.
std::vector<std::string> dlib_names(const std::string& path)
{
    dlib::image_dataset_metadata::dataset data;
    dlib::image_dataset_metadata::load_image_dataset_metadata(data, path);
    std::vector<std::string> names;
    for (const auto& image : data.images)
        names.push_back(image.filename);
    return names;
}

}  // namespace

TEST(XmlDataset, HeaderAndFooterLineLengths)
{
    // Line lengths, line feed included, as the format fixes them.
    const std::vector<std::size_t> expected = {48, 76, 10, 40, 49, 9, 10, 11};
    std::istringstream lines(velmar::dataset_header() + velmar::dataset_footer());
    std::vector<std::size_t> lengths;
    // getline drops the line feed, so 1 is added back: "<dataset>" has 9 characters and counts as
    // 10.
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
    // A dlib rectangle includes both its edges, so the first row's width is 109 - 10 + 1 = 100 and
    // its height 139 - 20 + 1 = 120. When one side is empty both sizes are 0: the third row has
    // right 29 below left 30, and its height is written as 0 although 80 - 40 + 1 is 41.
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

TEST(XmlDataset, BoxesWithPointsAreTakenBackExactlyAsWritten)
{
    const dlib::rectangle box(10, 20, 59, 69);
    // The position in this list decides the part name, from right_eye to left_mouth. The first
    // point is fractional to show the rounding to whole pixels: 20.4 becomes 20 and 35.6 becomes
    // 36.
    const std::vector<dlib::dpoint> points = {{20.4, 35.6}, {45, 35}, {33, 48}, {24, 58}, {44, 58}};
    const std::string plain = velmar::box_lines(box, points, 0), labelled = velmar::box_lines(box, points, 3);
    EXPECT_EQ(plain,
              "<box top='20' left='10' width='50' height='50'>\n<part name='right_eye' x='20' y='36'/>\n"
              "<part name='left_eye' x='45' y='35'/>\n<part name='nose' x='33' y='48'/>\n"
              "<part name='right_mouth' x='24' y='58'/>\n<part name='left_mouth' x='44' y='58'/>\n</box>\n");
    // The label goes on the box's opening line. Person 0, used for `plain`, stands for no person
    // and gives no label.
    EXPECT_EQ(labelled.substr(0, labelled.find('\n')),
              "<box top='20' left='10' width='50' height='50'><label>person 3</label>");
    // Without points there is nothing to nest, so the one-line form of box_line is expected, label
    // included.
    EXPECT_EQ(velmar::box_lines(box, {}, 2), velmar::box_line(box, 2));

    const auto lines_of = [](const std::string& text) {
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line + "\n");
        return lines;
    };
    // A new check for each text, because it keeps its place in a box from one line to the next.
    // The final complete() is needed for a text that stops too early: its lines can be right one
    // by one while the box is still open.
    const auto accepted = [&](const std::vector<std::string>& lines) {
        velmar::box_lines_check check;
        for (const auto& line : lines)
            if (!check.take(line))
                return false;
        return check.complete();
    };
    // Three boxes in a row, with points, without, and with points and a label, so the check also
    // has to be ready for a new box after each kind of ending.
    std::vector<std::string> good = lines_of(plain + velmar::box_line(box) + labelled);
    EXPECT_TRUE(accepted(good));
    // Each damage alone: refused.
    struct damage {
        const char* what;
        std::vector<std::string> lines;
    };
    // `plain` has seven lines: 0 opens the box, 1 to 5 are the parts and 6 closes it. The cases
    // below start from fresh copies, so no damage carries over into the next.
    std::vector<damage> damages;
    auto without_close = lines_of(plain);
    without_close.pop_back();
    damages.push_back({"left open", without_close});
    auto four = lines_of(plain);
    // Index 3 is the nose line; the box is still opened and closed correctly, but has four points.
    four.erase(four.begin() + 3);
    damages.push_back({"a point missing", four});
    auto swapped = lines_of(plain);
    std::swap(swapped[1], swapped[2]);
    damages.push_back({"points out of order", swapped});
    auto spaced = lines_of(plain);
    // To an XML parser the second blank changes nothing. The check compares with what the writer
    // produces, so the line is refused.
    spaced[2] = "<part name='left_eye' x='45'  y='35'/>\n";
    damages.push_back({"a part line we do not write", spaced});
    damages.push_back({"a close alone", {"</box>\n"}});
    damages.push_back({"a part outside a box", {lines_of(plain)[1]}});
    for (const auto& d : damages)
        EXPECT_FALSE(accepted(d.lines)) << d.what;
}

TEST(XmlDataset, WholeFileBytes)
{
    // An empty image_part means the image must be left out, so the file is just header and footer.
    struct row {
        std::string image_file;
        std::vector<dlib::rectangle> faces;
        std::string image_part;
    };
    // The name is put in single quotes unless it holds an apostrophe, which calls for double
    // quotes; a name with both kinds fits in neither. Bytes above 0x7f stay as they are, since
    // ISO-8859-1 has a character for each of them. The row with %d, %s and %n shows that a name is
    // not taken as a format string.
    const std::vector<row> rows = {
        {"", {}, "<image file=''>\n</image>\n"},
        {"/photos/empty.png", {}, "<image file='/photos/empty.png'>\n</image>\n"},
        {"a.jpg",
         {dlib::rectangle(-4, -7, 45, 52), dlib::rectangle(10, 20, 109, 139)},
         "<image file='a.jpg'>\n"
         "<box top='-7' left='-4' width='50' height='60'/>\n"
         "<box top='20' left='10' width='100' height='120'/>\n"
         "</image>\n"},
        {"/p/it's b.jpg", {}, "<image file=\"/p/it's b.jpg\">\n</image>\n"},
        {"/p/\"quoted\" b.jpg", {}, "<image file='/p/\"quoted\" b.jpg'>\n</image>\n"},
        {"/p/\xe9t\xc3\xa9 \x7f\xff.jpg", {}, "<image file='/p/\xe9t\xc3\xa9 \x7f\xff.jpg'>\n</image>\n"},
        // Names dlib's reader and standard parsers cannot both give back
        // leave the image out.
        {"/p/a <b>.jpg", {dlib::rectangle(1, 2, 3, 4)}, ""},
        {"/p/it's \"both\".jpg", {}, ""},
        {"/p/Tom & Jerry.jpg", {}, ""},
        {"/p/line\nfeed.jpg", {}, ""},
        {"/p/100%d%s%n.jpg", {}, "<image file='/p/100%d%s%n.jpg'>\n</image>\n"},
    };
    temp_dir dir;
    for (const auto& r : rows) {
        // The rows share one path, so each save after the first also has to replace an older
        // dataset.
        const std::string path = dir.file("out.xml");
        ASSERT_NO_THROW(velmar::save_xml_dataset(path, r.image_file, r.faces));
        EXPECT_EQ(read_file(path), header + r.image_part + footer) << r.image_file;
    }
}

TEST(XmlDataset, SavingTwiceKeepsOnlyTheSecond)
{
    temp_dir dir;
    const std::string path = dir.file("twice.xml");
    // Twenty boxes and a long name make the first dataset much longer than the second, so bytes
    // left over from it would show after the footer.
    const std::vector<dlib::rectangle> many(20, dlib::rectangle(1, 2, 300, 400));
    ASSERT_NO_THROW(velmar::save_xml_dataset(path, "/a/very/long/first/name.jpg", many));
    ASSERT_NO_THROW(velmar::save_xml_dataset(path, "b.png", {}));
    EXPECT_EQ(read_file(path), header + "<image file='b.png'>\n</image>\n" + footer);
}

TEST(XmlDataset, UnopenableFileIsLeftAlone)
{
    temp_dir dir;
    const std::string path = dir.file("missing_dir/out.xml");
    EXPECT_THROW(velmar::save_xml_dataset(path, "a.jpg", {dlib::rectangle(1, 1, 9, 9)}),
                 std::runtime_error);
    // A failed save must not create the missing folder or a file in it.
    EXPECT_FALSE(std::ifstream(path).good());
}

TEST(XmlDataset, DlibReadsTheSameBoxes)
{
    temp_dir dir;
    const std::string path = dir.file("faces.xml");
    // The file stores left and width, and dlib's reader works out the right edge again: -4 + 50 -
    // 1 = 45. Equal rectangles therefore prove that both sides count pixels alike, also for
    // negative edges, and that the order of the faces is kept.
    const std::vector<dlib::rectangle> faces = {dlib::rectangle(-4, -7, 45, 52),
                                                dlib::rectangle(10, 20, 109, 139),
                                                dlib::rectangle(200, 10, 279, 89)};
    ASSERT_NO_THROW(velmar::save_xml_dataset(path, "/photos/group.jpg", faces));

    dlib::image_dataset_metadata::dataset data;
    dlib::image_dataset_metadata::load_image_dataset_metadata(data, path);
    EXPECT_EQ(data.name, "Velmar face finder dataset");
    EXPECT_EQ(data.comment, "Created by Velmar face finder");
    ASSERT_EQ(data.images.size(), 1u);
    EXPECT_EQ(data.images[0].filename, "/photos/group.jpg");
    std::vector<dlib::rectangle> read;
    for (const auto& box : data.images[0].boxes)
        read.push_back(box.rect);
    EXPECT_EQ(read, faces);
}

TEST(XmlDataset, DlibAndAStandardParserReadBackEveryNameItCanCarry)
{
    struct row {
        std::string name;
        bool carried;
    };
    // XML turns a tab, carriage return or line feed inside an attribute into a blank, so such
    // names would come back changed. The sequence "]]" is carried as long as no ">" follows it.
    const std::vector<row> rows = {
        {"plain.jpg", true},        {"it's.jpg", true},         {"say \"cheese\".jpg", true},
        {"a & b &amp; c.jpg", false}, {"line\nfeed.jpg", false},  {"tab\tand\rreturn.jpg", false},
        {"]]>.jpg", false},          {"<b>.jpg", false},         {"a>b.jpg", false},
        {"it's \"both\".jpg", false}, {"\xff\xfe latin.jpg", true}, {"", true},
        {"]]\x7f%20.jpg", true},
    };
    temp_dir dir;
    std::vector<std::string> files;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        files.push_back(dir.file(std::to_string(i) + ".xml"));
        ASSERT_NO_THROW(
            velmar::save_xml_dataset(files[i], rows[i].name, {dlib::rectangle(1, 2, 30, 40)}));
    }
    // The files are written first and parsed in one go, so Python starts once instead of once per
    // name.
    const auto standard = standard_parser_names(files);
    ASSERT_EQ(standard.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const row& r = rows[i];
        // The predicate has to agree with what the save did: a name it accepts is in the file, a
        // name it refuses is not.
        EXPECT_EQ(velmar::xml_can_carry(r.name), r.carried) << r.name;
        dlib::image_dataset_metadata::dataset data;
        ASSERT_NO_THROW(dlib::image_dataset_metadata::load_image_dataset_metadata(data, files[i]))
            << r.name;
        // Holds for refused names too: leaving the image out must still give a well-formed
        // dataset, not a broken one.
        EXPECT_TRUE(standard[i].first) << "not well-formed XML: " << r.name;
        if (r.carried) {
            ASSERT_EQ(data.images.size(), 1u) << r.name;
            EXPECT_EQ(data.images[0].filename, r.name);
            EXPECT_EQ(data.images[0].boxes.size(), 1u);
            EXPECT_EQ(standard[i].second, std::vector<std::string>{r.name});
        } else {
            EXPECT_TRUE(data.images.empty()) << r.name;
            EXPECT_TRUE(standard[i].second.empty()) << r.name;
        }
    }
}

TEST(XmlDataset, NamesAreRefusedExactlyWhenARawLineWouldNotReadBack)
{
    // Every byte in a name, and a few names of several special bytes, each
    // written raw in a dataset of its own (the quote chosen as the writer
    // chooses it). A name must be carried exactly when both dlib's reader and
    // the standard parser give it back from that raw line.
    std::vector<std::string> names;
    // Byte 0 is left out because a path cannot contain it. A letter on either side keeps the
    // tested byte away from the quotes.
    for (int byte = 1; byte < 256; ++byte)
        names.push_back("a" + std::string(1, static_cast<char>(byte)) + "b.jpg");
    names.insert(names.end(), {"Tom & Jerry.jpg", "it's \"both\".jpg", "caf\xc3\xa9.jpg",
                               "\xff\xfe.jpg", "a &amp; b.jpg", "x]]>.jpg"});
    temp_dir dir;
    std::vector<std::string> files;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // A name with both kinds of quotes gets double quotes here and ends early at its own,
        // which is how its raw line fails to read back.
        const char quote = names[i].find('\'') == std::string::npos ? '\'' : '"';
        files.push_back(dir.file(std::to_string(i) + ".xml"));
        std::ofstream(files.back(), std::ios::binary)
            << header << "<image file=" << quote << names[i] << quote << ">\n</image>\n" << footer;
    }
    const auto standard = standard_parser_names(files);
    ASSERT_EQ(standard.size(), names.size());
    // Counts the names that came through, so that the bounds at the end can tell a real comparison
    // from one where the predicate and the readers said no, or yes, to all 255 single bytes and 6
    // longer names.
    std::size_t carried = 0;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Stays empty when dlib throws, and so differs from the one-name list it is compared with.
        std::vector<std::string> by_dlib;
        try {
            by_dlib = dlib_names(files[i]);
        } catch (const std::exception&) {
        }
        const std::vector<std::string> exact = {names[i]};
        // Parsing is not enough, the name must come back unchanged. "a &amp; b.jpg" parses, but
        // the standard parser returns "a & b.jpg", so it counts as not carried.
        const bool both = by_dlib == exact && standard[i].first && standard[i].second == exact;
        EXPECT_EQ(velmar::xml_can_carry(names[i]), both) << names[i];
        // xml_name_problem gives the reason for a refusal, and an empty text for a name that can
        // be carried; it must not disagree with xml_can_carry.
        EXPECT_EQ(velmar::xml_name_problem(names[i]).empty(), both) << names[i];
        carried += both;
    }
    // Most single bytes are carried; the few that are not are refused.
    EXPECT_GT(carried, 200u);
    EXPECT_LT(carried, names.size());
}

TEST(XmlDataset, SaveWritesIntoDevicesFifosAndSocketsAndReplacesFiles)
{
    temp_dir dir;
    const std::vector<dlib::rectangle> faces = {dlib::rectangle(1, 2, 30, 40)};
    const std::string expected = header + velmar::image_lines("a.jpg", faces) + footer;
    // Device 1,3 is the null device on Linux. Making a node needs the right to do so, usually
    // root's, and without it the test stops here.
    ASSERT_EQ(::mknod(dir.file("null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    // The stream is a temporary and closes at the end of the statement. The mode 0640 set next
    // differs from the 0644 a new file gets under the common umask 022, so a replacement that
    // loses the old mode is noticed.
    std::ofstream(dir.file("private.xml")) << "old\n";
    ::chmod(dir.file("private.xml").c_str(), 0640);
    // The link's target is relative and is looked up in the link's own folder, so it means the
    // private.xml beside it.
    std::filesystem::create_symlink("private.xml", dir.file("link.xml"));
    // A listening local socket: the save connects, and its bytes wait in
    // the connection until it is accepted.
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // sun_path is a small fixed array. snprintf keeps within it and ends it with a null, but would
    // cut a longer path, so the temp folder's path has to be short enough to fit.
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", dir.file("socket").c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);

    struct row {
        std::string target;
        mode_t kind;       // what the target still is afterwards
        bool written;      // whether the dataset is read back from it
    };
    // The null device accepts the bytes and gives none back, hence `written` is false. For the
    // link the kind is that of the link itself, which must survive while the file behind it gets
    // the dataset.
    const std::vector<row> rows = {
        {dir.file("null"), S_IFCHR, false},
        {dir.file("fifo"), S_IFIFO, true},
        {dir.file("private.xml"), S_IFREG, true},
        {dir.file("link.xml"), S_IFLNK, true},
        {dir.file("socket"), S_IFSOCK, true},
    };
    for (const auto& r : rows) {
        // The FIFO's reader is open before the save (without waiting for a
        // writer), so the writer does not wait; the dataset fits its buffer.
        int reader = r.kind == S_IFIFO ? ::open(r.target.c_str(), O_RDONLY | O_NONBLOCK) : -1;
        ASSERT_NO_THROW(velmar::save_xml_dataset(r.target, "a.jpg", faces)) << r.target;
        // The save has returned, so its connection is already queued at the listener.
        // SOCK_NONBLOCK applies to the accepted socket: reading it ends with an error instead of a
        // wait if the other end were still open.
        if (r.kind == S_IFSOCK)
            reader = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        std::string read_back;
        if (reader >= 0) {
            char buffer[65536];
            // Ends on 0, when the writer has closed its end, and on -1, when a non-blocking
            // descriptor has nothing more to give.
            for (ssize_t got; (got = ::read(reader, buffer, sizeof buffer)) > 0;)
                read_back.append(buffer, static_cast<std::size_t>(got));
            ::close(reader);
        } else if (r.written) {
            read_back = read_file(r.target);
        }
        EXPECT_EQ(read_back, r.written ? expected : "") << r.target;
        // lstat does not follow links; stat would report link.xml as a regular file and miss that
        // a save had replaced the link.
        struct stat info {};
        ASSERT_EQ(::lstat(r.target.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & S_IFMT, r.kind) << r.target;
    }
    struct stat info {};
    ASSERT_EQ(::stat(dir.file("private.xml").c_str(), &info), 0);
    // The mask drops the file type and keeps the permission bits. By now private.xml has been
    // saved to twice, once directly and once through the link.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    ::close(listener);
    // The five are null, fifo, private.xml, link.xml and socket. A temporary file left behind by a
    // save would make it six.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()), 5);
}

TEST(XmlDataset, FailedSaveKeepsTheOldFileByteForByte)
{
    // The device gets a folder of its own so that `dir` holds just kept.xml, which the count in
    // the loop relies on.
    temp_dir dir, devices;
    // A device like /dev/full, made here so that no mistake can harm the real one.
    ASSERT_EQ(::mknod(devices.file("full").c_str(), S_IFCHR | 0666, makedev(1, 7)), 0);
    const std::string old = "<dataset>an earlier dataset</dataset>\n";
    // A line for this box has 49 bytes with its line feed, so 400 of them come to 19,600 bytes,
    // well past the 4096 of the first row. The write therefore fails partway and not at the
    // opening.
    const std::vector<dlib::rectangle> many(400, dlib::rectangle(1, 2, 300, 400));
    struct row {
        std::string what;
        std::string target;
        rlim_t size_limit;  // a file size limit in bytes, 0 for none
    };
    const std::vector<row> rows = {
        {"full disk (a file size limit)", dir.file("kept.xml"), 4096},
        {"full device", devices.file("full"), 0},
        {"missing folder", dir.file("no/such/folder/new.xml"), 0},
    };
    for (const auto& r : rows) {
        // Written anew for each row, so damage done by one failed save cannot be mistaken for
        // damage by the next. The closing of this temporary stream also puts the bytes in the file
        // before the fork.
        std::ofstream(dir.file("kept.xml"), std::ios::binary) << old;
        // The save runs in a child process so the limit stays there; the
        // child exits 0 when the save threw.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (r.size_limit > 0) {
                const rlimit limit{r.size_limit, r.size_limit};
                ::setrlimit(RLIMIT_FSIZE, &limit);
                // Writing past the limit raises SIGXFSZ, which ends a process by default. Once it
                // is ignored the write returns an error instead, and the save has the chance to
                // throw.
                std::signal(SIGXFSZ, SIG_IGN);
            }
            try {
                velmar::save_xml_dataset(r.target, "a.jpg", many);
            } catch (const std::runtime_error& e) {
                // Exit code 2 means the save threw without naming the target, and 1 below that it
                // did not throw. _exit skips destructors and exit handlers; otherwise the child
                // would run the clean-up of temp_dir on folders the parent still needs.
                _exit(std::string(e.what()).find(r.target) == std::string::npos ? 2 : 0);
            }
            _exit(1);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        // WIFEXITED comes first because the exit status means nothing when a signal ended the
        // child; a crash thus fails the row.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << r.what;
        EXPECT_EQ(read_file(dir.file("kept.xml")), old) << r.what;
        // One entry, kept.xml: a failed save leaves no half-written file beside it and does not
        // make the folder "no" of the third row.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                                std::filesystem::directory_iterator()), 1) << r.what;
    }
    struct stat info {};
    ASSERT_EQ(::lstat(devices.file("full").c_str(), &info), 0);
    // The device must still be a device, neither removed nor replaced by a regular file.
    EXPECT_TRUE(S_ISCHR(info.st_mode));
}

TEST(DatasetMerge, OrdersImageBlocksByNameAndKeepsThemWhole)
{
    const dlib::rectangle a(1, 2, 30, 40), b(-5, 0, 9, 9);
    // Names with a line feed, an apostrophe (double-quoted in the file) and
    // a name that sorts between the others.
    // Names in either kind of quotes and with Latin-1 bytes are read back
    // and written again as they were.
    const std::string first = dataset_of({{"p/a.jpg", {a, b}}, {"p/it's.jpg", {}}});
    // The expected order goes by unsigned byte value after "p/": the quote is 0x22, then a, b and
    // i, and 0xe9 comes last. Compared as signed chars, 0xe9 would be negative and come first.
    const std::string second =
        dataset_of({{"p/\"q\".jpg", {a}}, {"p/b\nc.jpg", {b}}, {"p/\xe9t\xc3\xa9.jpg", {a}}});
    const std::string empty = dataset_of({});
    EXPECT_EQ(velmar::merge_datasets({first, empty, second}),
              dataset_of({{"p/\"q\".jpg", {a}}, {"p/a.jpg", {a, b}}, {"p/b\nc.jpg", {b}},
                          {"p/it's.jpg", {}}, {"p/\xe9t\xc3\xa9.jpg", {a}}}));
    // Header and footer appear once in the result, so merging one dataset without images gives
    // back the same bytes.
    EXPECT_EQ(velmar::merge_datasets({empty}), empty);
}

TEST(DatasetMerge, RefusesWhatIsNotADatasetOfOurs)
{
    // Holds a.jpg, which the last bad text repeats: that dataset is correct by itself and is
    // refused because of this one.
    const std::string good = dataset_of({{"a.jpg", {dlib::rectangle(1, 1, 5, 5)}}});
    const std::string header = velmar::dataset_header();
    // In order: nothing at all, a CSV row, a footer cut short, an image left open, a name without
    // quotes, a box outside an image, and a line after the footer.
    const std::vector<std::string> bad = {
        "",
        "a.jpg,1,1,5,5,0.5,large\n",
        good.substr(0, good.size() - 3),
        header + "<image file='a.jpg'>\n" + velmar::dataset_footer(),
        header + "<image file=a.jpg>\n</image>\n" + velmar::dataset_footer(),
        header + "<box top='1' left='1' width='5' height='5'/>\n" + velmar::dataset_footer(),
        good + "\n",
        // Images out of name order, and an image the other dataset holds too.
        dataset_of({{"b.jpg", {}}, {"a0.jpg", {}}}),
        dataset_of({{"a.jpg", {}}}),
    };
    // The good dataset goes first and is valid, so the exception comes from the second text or
    // from the two together.
    for (const auto& text : bad)
        EXPECT_THROW(velmar::merge_datasets({good, text}), std::runtime_error) << text;
}

TEST(DatasetMerge, RefusesAnImageBlockWithALineItsWriterDoesNotMakeNamingTheLine)
{
    const std::string header = velmar::dataset_header();
    const auto lines_before_image = static_cast<std::size_t>(std::count(header.begin(), header.end(), '\n'));
    const std::string box = velmar::box_line(dlib::rectangle(1, 1, 5, 5));
    const std::string person = velmar::box_line(dlib::rectangle(1, 1, 5, 5), 3);
    // Each damaged block: its image line, a good box, then the bad line.
    const std::vector<std::string> damaged = {
        "<script>alert(1)</script>\n",
        "<!-- never closed\n",
        "<box top='1' left='1' width='5' height='5'>\n",
        "<box top='1' left='1' width='0' height='5'/>\n",
        "<box top='1' left='1' width='5' height='5'/><box top='2' left='2' width='5' height='5'/>\n",
        "<box top='1' left='1' width='5' height='5'><label>person 0</label></box>\n",
        "<box top='01' left='1' width='5' height='5'/>\n",
        "\n",
    };
    const std::string good = dataset_of({{"a.jpg", {dlib::rectangle(1, 1, 5, 5)}}});
    for (const std::string& line : damaged) {
        SCOPED_TRACE(line);
        const std::string shard = header + velmar::image_open_line("b.jpg") + box + line + person +
                                  velmar::image_close_line() + velmar::dataset_footer();
        try {
            velmar::merge_datasets({good, shard});
            ADD_FAILURE() << "merged";
        } catch (const std::runtime_error& e) {
            // Position 0 means the message starts with this text. Datasets are counted from 1 in
            // the order given, so the damaged one is dataset 2.
            EXPECT_EQ(std::string(e.what()).find("dataset 2: line " + std::to_string(lines_before_image + 3) +
                                                 " is no box line"),
                      0u)
                << e.what();
        }
    }
    // A block of 100,000 unclosed boxes is refused as well.
    std::string many = header + velmar::image_open_line("b.jpg");
    // To an XML parser these lines would nest 100,000 deep. The merge has to end in an ordinary
    // exception here, whatever the depth.
    for (int i = 0; i < 100000; ++i)
        many += "<box>\n";
    EXPECT_THROW(velmar::merge_datasets({good, many + velmar::image_close_line() + velmar::dataset_footer()}),
                 std::runtime_error);
    // Boxes with and without persons merge as they are.
    const std::string labelled = header + velmar::image_open_line("b.jpg") + box + person +
                                 velmar::image_close_line() + velmar::dataset_footer();
    EXPECT_NE(velmar::merge_datasets({good, labelled}).find(person), std::string::npos);
}

TEST(CsvDataset, AStandardCsvReaderGivesBackEveryNameAndNumber)
{
    // Names with every byte the CSV quotes, and faces of each model; Python's
    // csv module reads the lines back.
    const std::vector<std::string> names = {"plain.jpg", "a,b.jpg", "say \"x\".jpg",
                                            "line\nfeed.jpg", "cr\rlf\n.jpg", "",
                                            "\xe9t\xc3\xa9 \\x.jpg"};
    // The confidences show the effect of six decimals: 0.1234567 is written as 0.123457, and
    // 0.0000004 as 0.000000. The last box is one pixel, not empty, since both edges count.
    const std::vector<velmar::face> faces = {
        {dlib::rectangle(-4, -7, 45, 52), 0.1234567, velmar::model_id::built_in},
        {dlib::rectangle(10, 20, 109, 139), 2.5, velmar::model_id::left_small},
        {dlib::rectangle(0, 0, 0, 0), 0.0000004, velmar::model_id::neural},
    };
    temp_dir dir;
    std::string csv;
    std::string expected;  // each field as hex, one line per row
    // Hex lets fields with line feeds or blanks be compared line by line. The loop variable has to
    // be unsigned: a negative char would be widened and print as ffffffe9, of which the two digits
    // kept would be "ff".
    auto hex = [](const std::string& field) {
        std::string text;
        char digits[3];
        for (const unsigned char c : field) {
            std::snprintf(digits, sizeof digits, "%02x", c);
            text += digits;
        }
        return text;
    };
    const velmar::file_stamp stamp{1234567, 1702823456, 5};
    for (const auto& name : names) {
        csv += velmar::csv_output_format().image(name, stamp, "neural+small", faces);
        for (const auto& f : faces) {
            char confidence[32];
            std::snprintf(confidence, sizeof confidence, "%.6f", f.confidence);
            // The CSV gives the four edges of a box, unlike the XML with its width and height. The
            // stamp's last number is nanoseconds and is padded to nine digits, so 5 becomes
            // 000000005.
            for (const std::string& field :
                 {name, std::to_string(f.rect.left()), std::to_string(f.rect.top()),
                  std::to_string(f.rect.right()), std::to_string(f.rect.bottom()),
                  std::string(confidence), std::string(velmar::model_name(f.model)),
                  std::string("1234567"), std::string("1702823456.000000005"),
                  std::string("neural+small")})
                expected += "h" + hex(field) + " ";
            expected += "\n";
        }
    }
    // An image without faces: one row, its face fields empty.
    csv += velmar::csv_output_format().image("none,.jpg", stamp, "neural+small", {});
    // Six empty fields stand for the four edges, the confidence and the model, which keeps the
    // columns after them in place. In the hex text each is a bare "h".
    for (const std::string& field : {std::string("none,.jpg"), std::string(), std::string(),
                                     std::string(), std::string(), std::string(), std::string(),
                                     std::string("1234567"), std::string("1702823456.000000005"),
                                     std::string("neural+small")})
        expected += "h" + hex(field) + " ";
    expected += "\n";
    // Nothing stands before or after the rows, so the image texts joined above already make a
    // whole CSV file.
    EXPECT_EQ(velmar::csv_output_format().begin() +
                  velmar::csv_output_format().end(),
              "");
    {
        // The inner block closes the stream, so the bytes are in the file before Python opens it.
        std::ofstream(dir.file("faces.csv"), std::ios::binary) << csv;
    }
    // newline="" stops Python from translating the line ends inside quoted fields, and latin-1
    // maps each byte to one character. The blank before the final line feed matches the one
    // `expected` has after each field.
    const std::string command =
        "python3 -c 'import csv, sys\n"
        "for row in csv.reader(open(sys.argv[1], newline=\"\", encoding=\"latin-1\")):\n"
        "  print(*(\"h\" + f.encode(\"latin-1\").hex() for f in row), end=\" \\n\")' " +
        dir.file("faces.csv") + " > " + dir.file("read.txt");
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(read_file(dir.file("read.txt")), expected);
}

TEST(PeopleInDatasets, EachFormatCarriesThePersonsAndOnlyWithThem)
{
    const std::vector<velmar::face> faces = {
        {dlib::rectangle(10, 20, 109, 119), 0.5, velmar::model_id::built_in},
        {dlib::rectangle(200, 20, 299, 119), 1.25, velmar::model_id::neural},
    };
    // Runs parallel to `faces`: the first face is person 3, the second has none. The 0 becomes an
    // empty field in CSV, null in JSON and a missing label in XML.
    const std::vector<int> persons = {3, 0};
    const std::vector<int> none;
    const velmar::file_stamp stamp{100, 1702823456, 0};
    using output_format = const velmar::dataset_format*;
    struct case_ {
        output_format format;
        const std::vector<velmar::face>* faces;
        std::string with_persons;
    };
    const std::vector<velmar::face> no_faces;
    const case_ cases[] = {
        {&velmar::csv_output_format(), &faces,
         "a.jpg,10,20,109,119,0.500000,built-in,100,1702823456.000000000,hog,3\n"
         "a.jpg,200,20,299,119,1.250000,neural,100,1702823456.000000000,hog,\n"},
        {&velmar::csv_output_format(), &no_faces, "a.jpg,,,,,,,100,1702823456.000000000,hog,\n"},
        {&velmar::jsonl_output_format(), &faces,
         "{\"path\":\"a.jpg\",\"size\":100,\"mtime\":1702823456.000000000,\"search\":\"hog\",\"width\":640,"
         "\"height\":480,\"faces\":[{\"left\":10,\"top\":20,\"right\":109,\"bottom\":119,\"confidence\":0.500000,"
         "\"model\":\"built-in\",\"person\":3},{\"left\":200,\"top\":20,\"right\":299,\"bottom\":119,"
         "\"confidence\":1.250000,\"model\":\"neural\",\"person\":null}]}\n"},
        {&velmar::xml_output_format(), &faces,
         "<image file='a.jpg' size='100' mtime='1702823456.000000000' search='hog'>\n"
         "<box top='20' left='10' width='100' height='100'><label>person 3</label></box>\n"
         "<box top='20' left='200' width='100' height='100'/>\n"
         "</image>\n"},
    };
    for (const auto& c : cases) {
        // For the photo without faces the list is empty, but its pointer is not null. That still
        // asks for the person column, so the CSV row ends in one more comma.
        const std::vector<int>& own = c.faces->empty() ? none : persons;
        EXPECT_EQ(c.format->image("a.jpg", stamp, "hog", *c.faces, {640, 480}, &own),
                  c.with_persons);
        // Without persons, the lines of a run without --people.
        const std::string plain = c.format->image("a.jpg", stamp, "hog", *c.faces, {640, 480});
        EXPECT_EQ(plain.find("person"), std::string::npos) << plain;
        if (c.format == &velmar::csv_output_format()) {
            // The same lines, each without its last field.
            std::string cut = c.with_persons;
            // `at` is a line feed and `comma` the last comma before it, so "hog,3" becomes "hog".
            // After the erase the line feed has moved to where the comma was, and the search goes
            // on one past it. With an empty person just the comma goes.
            for (std::size_t at = 0; (at = cut.find('\n', at)) != std::string::npos;) {
                const std::size_t comma = cut.rfind(',', at);
                cut.erase(comma, at - comma);
                at = comma + 1;
            }
            EXPECT_EQ(plain, cut);
        }
    }

    // dlib's reader takes the XML labels.
    temp_dir dir;
    std::ofstream(dir.file("people.xml")) << velmar::dataset_header()
                                         << velmar::xml_output_format().image("a.jpg", stamp, "hog",
                                                                  faces, {}, &persons)
                                         << velmar::dataset_footer();
    dlib::image_dataset_metadata::dataset data;
    dlib::image_dataset_metadata::load_image_dataset_metadata(data, dir.file("people.xml"));
    ASSERT_EQ(data.images.size(), 1u);
    ASSERT_EQ(data.images[0].boxes.size(), 2u);
    EXPECT_EQ(data.images[0].boxes[0].label, "person 3");
    // A box without a label element reads back with an empty label.
    EXPECT_EQ(data.images[0].boxes[1].label, "");
}
