// The descriptor file kept beside an output of --people: what is written is
// read back; a value no run writes, or damage anywhere in a record, stops
// the read with a message that says how to go on; a file of the earlier
// layout (no CRC-32) is still read.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>

#include "dataset/descriptor_file.h"
#include "tests/support/read_file.h"
#include "tests/support/temp_dir.h"

namespace {

// Photos differ in size alone; key, orientation and faces are fixed. The first box starts at -10,
// so a left edge outside the photo counts as a valid value.
velmar::described_photo photo_of(long width, long height)
{
    velmar::described_photo photo;
    photo.key = "1234 5678.000000000 hog+small";
    photo.width = width;
    photo.height = height;
    photo.orientation = 6;
    photo.faces = {{dlib::rectangle(-10, 5, 70, 85), 0.75, velmar::model_id::built_in},
                   {dlib::rectangle(100, 120, 179, 199), 1.5, velmar::model_id::neural}};
    // The sine keeps the values within -0.2 and 0.2. The shift of 40 per face makes the two
    // descriptors differ, so mixing them up would be noticed.
    for (int k = 0; k < 2; ++k) {
        velmar::face_descriptor d;
        for (std::size_t i = 0; i < d.size(); ++i)
            d[i] = static_cast<float>(std::sin(double(i + 40 * k)) * 0.2);
        photo.descriptors.push_back(d);
    }
    return photo;
}

void write(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// The offsets of one record's fields, for a photo at `path_size` bytes of path.
struct layout {
    std::size_t start, width, faces_start;
    // A face takes 553 bytes: four edges of 8 at 0, 8, 16 and 24, the confidence at 32, the model
    // byte at 40 and 512 bytes of descriptor from 41.
    std::size_t face(int k) const { return faces_start + static_cast<std::size_t>(k) * (4 * 8 + 8 + 1 + 512); }
};

layout layout_of(std::size_t record_start, const velmar::described_photo& photo, std::size_t path_size)
{
    // Four bytes stand before the path and four before the key. With a 12-byte path and the
    // 29-byte key, the width is at 4 + 12 + 4 + 29 = 49 from the record's start and the faces
    // begin 21 bytes later, at 70. A change of the record's layout has to be followed here.
    const std::size_t width = record_start + 4 + path_size + 4 + photo.key.size();
    return {record_start, width, width + 8 + 8 + 1 + 4};
}

// The type of `value` decides how many bytes are overwritten, hence std::int64_t{1} and 1e30f at
// the calls: a plain int would change half of an 8-byte field. memcpy is used because the offsets
// are not aligned.
template <typename T>
void put_at(std::string& bytes, std::size_t at, T value)
{
    std::memcpy(bytes.data() + at, &value, sizeof value);
}

TEST(DescriptorFile, ReadsBackWhatIsWrittenAndRefusesEveryValueNoRunWrites)
{
    temp_dir dir;
    const std::string file = dir.file("faces.xml.descriptors");
    const velmar::described_photo photo = photo_of(640, 480);
    const std::string path = "photos/a.jpg";
    // The damage goes into the first of two records, so an intact one follows it and the file does
    // not merely end badly.
    const std::string good = velmar::descriptor_file_header() + velmar::descriptor_record(path, photo) +
                             velmar::descriptor_record("photos/b.jpg", photo_of(200, 300));
    write(file, good);
    const auto read = velmar::read_descriptor_file(file);
    ASSERT_EQ(read.size(), 2u);
    const velmar::described_photo& back = read.at(path);
    EXPECT_EQ(back.key, photo.key);
    EXPECT_EQ(back.width, 640);
    EXPECT_EQ(back.orientation, 6);
    ASSERT_EQ(back.faces.size(), 2u);
    EXPECT_EQ(back.faces[0].rect, photo.faces[0].rect);
    EXPECT_EQ(back.faces[1].confidence, 1.5);
    EXPECT_EQ(back.descriptors[1], photo.descriptors[1]);

    const layout at = layout_of(velmar::descriptor_file_header().size(), photo, path.size());
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct case_ {
        const char* what;
        std::function<void(std::string&)> damage;
    };
    // Offsets count from a face's start: setting the right edge at 16 to 99 puts it left of that
    // face's left edge, 100, and 41 + 8 is the third descriptor value. The CRC-32 is not
    // recomputed after the change.
    const std::vector<case_> cases = {
        {"a confidence of 1e300", [&](std::string& b) { put_at(b, at.face(0) + 32, 1e300); }},
        {"a confidence that is not a number", [&](std::string& b) { put_at(b, at.face(0) + 32, nan); }},
        {"a negative confidence", [&](std::string& b) { put_at(b, at.face(1) + 32, -0.5); }},
        {"a left edge of -2^63",
         [&](std::string& b) { put_at(b, at.face(0), std::numeric_limits<std::int64_t>::min()); }},
        {"a bottom edge of 2^63 - 1",
         [&](std::string& b) { put_at(b, at.face(1) + 24, std::numeric_limits<std::int64_t>::max()); }},
        {"a photo 1 pixel wide", [&](std::string& b) { put_at(b, at.width, std::int64_t{1}); }},
        {"a photo 0 pixels high", [&](std::string& b) { put_at(b, at.width + 8, std::int64_t{0}); }},
        {"a box with its right edge left of its left",
         [&](std::string& b) { put_at(b, at.face(1) + 16, std::int64_t{99}); }},
        {"a model that is none", [&](std::string& b) { b[at.face(0) + 40] = 99; }},
        {"a descriptor value of 1e30", [&](std::string& b) { put_at(b, at.face(1) + 41 + 8, 1e30f); }},
        {"a path byte flipped", [&](std::string& b) { b[at.start + 4] ^= 0x20; }},
        {"a key byte flipped", [&](std::string& b) { b[at.width - 3] ^= 0x01; }},
        {"a descriptor bit flipped", [&](std::string& b) { b[at.face(0) + 41 + 100] ^= 0x01; }},
    };
    // Every bit of every box edge, flipped in turn, is noticed too.
    std::vector<case_> all = cases;
    // The step of 5 picks 13 bits from 0 to 60, which touch all eight bytes of an edge: 2 faces, 4
    // edges and 13 bits make 104 cases. The loop variables are captured by value because the
    // lambdas run after the loops have ended.
    for (int k = 0; k < 2; ++k)
        for (int edge = 0; edge < 4; ++edge)
            for (int bit = 0; bit < 64; bit += 5)
                all.push_back({"a box edge's bit flipped", [&, k, edge, bit](std::string& b) {
                                   // Bit 45 is in byte 45 / 8 = 5 of the edge, at position 45 % 8
                                   // = 5.
                                   b[at.face(k) + 8 * edge + bit / 8] ^= static_cast<char>(1 << (bit % 8));
                               }});
    for (const case_& c : all) {
        SCOPED_TRACE(c.what);
        std::string damaged = good;
        c.damage(damaged);
        write(file, damaged);
        try {
            velmar::read_descriptor_file(file);
            ADD_FAILURE() << "read";
        } catch (const std::runtime_error& e) {
            const std::string what = e.what();
            // The message must begin with the file's path, so that the user knows which file to
            // remove.
            EXPECT_EQ(what.find(file + ": not a descriptor file of velmar-find: "), 0u) << what;
            EXPECT_NE(what.find("remove it, and the update searches those photos again"), std::string::npos)
                << what;
        }
        // In a journal too, where only a last record cut short is dropped.
        write(file, damaged);
        EXPECT_THROW(velmar::read_descriptor_file(file, true), std::runtime_error);
    }

    // A journal's last record cut short is dropped; the others are read.
    write(file, good.substr(0, good.size() - 7));
    // The 7 missing bytes are the second record's CRC-32 and the last 3 bytes before it. Without
    // the journal flag the same bytes are refused, as the next line checks.
    EXPECT_EQ(velmar::read_descriptor_file(file, true).size(), 1u);
    EXPECT_THROW(velmar::read_descriptor_file(file), std::runtime_error);
}

TEST(DescriptorFile, AFileOfTheEarlierLayoutWithoutItsChecksumsIsStillRead)
{
    temp_dir dir;
    const std::string file = dir.file("faces.xml.descriptors");
    const velmar::described_photo photo = photo_of(640, 480);
    std::string record = velmar::descriptor_record("a.jpg", photo);
    record.resize(record.size() - 4);  // the CRC-32
    std::string header = velmar::descriptor_file_header();
    // The last but one byte of the header tells the layout. Without this change the reader would
    // look for a CRC-32 after the record and take bytes of the next one for it.
    header[header.size() - 2] = '1';
    write(file, header + record + record);
    const auto read = velmar::read_descriptor_file(file);
    // The record was written twice under one path, and the result holds one entry per path.
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read.at("a.jpg").faces.size(), 2u);
    // Its values are checked all the same.
    put_at(record, layout_of(0, photo, 5).face(0) + 32, 1e300);
    write(file, header + record);
    // These records have no checksum to fail, so the refusal comes from the check of the
    // confidence itself.
    EXPECT_THROW(velmar::read_descriptor_file(file), std::runtime_error);
}

}  // namespace
