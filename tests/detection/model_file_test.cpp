// Model files that are damaged in any byte, cut anywhere or not regular files:
// one clear error naming the file, as often as they are loaded, and never
// dlib's fatal_error (which aborts the process the second time).
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include <sys/stat.h>

#include <dlib/serialize.h>

#include "detection/model_file.h"
#include "tests/support/read_file.h"
#include "tests/support/temp_dir.h"

using velmar::face_detector;

namespace {

const std::string model = std::string(VELMAR_MODELS_DIR) + "/faces_large.dat";

// What loading `path` says: "" when it loads.
std::string load_error(const std::string& path)
{
    try {
        velmar::load_face_model(path);
        return "";
    } catch (const dlib::serialization_error& e) {
        return e.what();
    }
}

}  // namespace

TEST(ModelFile, TheShippedModelsLoadAsDlibLoadsThem)
{
    for (const char* name : {"faces_large.dat", "faces_left.dat", "faces_right.dat",
                             "faces_small.dat", "faces_left_small.dat"}) {
        const std::string path = std::string(VELMAR_MODELS_DIR) + "/" + name;
        face_detector ours, dlibs;
        ASSERT_NO_THROW(ours = velmar::load_face_model(path)) << name;
        dlib::deserialize(path) >> dlibs;
        std::ostringstream a, b;
        dlib::serialize(ours, a);
        dlib::serialize(dlibs, b);
        EXPECT_EQ(a.str(), b.str()) << name;
    }
}

TEST(ModelFile, EveryDamageGivesOneLineNamingTheFileEveryTime)
{
    // Every bit of the settings and the first weights flipped, in turn, and
    // the file cut at every length up to there, then in steps: each either
    // loads (a weight changed) or fails with one line naming the file. Each is
    // loaded twice: dlib's fatal_error would abort the second time.
    const std::string whole = read_file(model);
    temp_dir dir;
    const std::string path = dir.file("damaged.dat");
    std::size_t refused = 0, loaded = 0;
    auto check = [&](const std::string& bytes, const std::string& what) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        for (int round = 0; round < 2; ++round) {
            const std::string error = load_error(path);
            if (error.empty()) {
                ++loaded;
                continue;
            }
            ++refused;
            EXPECT_EQ(error.rfind(path + ": ", 0), 0u) << what << ": " << error;
            EXPECT_EQ(error.find('\n'), std::string::npos) << what << ": " << error;
        }
    };
    for (std::size_t i = 0; i < 80; ++i)
        for (int bit = 0; bit < 8; ++bit) {
            std::string bytes = whole;
            bytes[i] ^= static_cast<char>(1 << bit);
            check(bytes, "byte " + std::to_string(i) + " bit " + std::to_string(bit));
        }
    for (std::size_t cut = 0; cut < whole.size(); cut += cut < 100 ? 1 : 997)
        check(whole.substr(0, cut), "cut at " + std::to_string(cut));
    EXPECT_GT(refused, 0u);
    EXPECT_GT(loaded, 0u);
}

TEST(ModelFile, CheckedBytesTable)
{
    const std::string whole = read_file(model);
    struct row {
        std::string what;
        std::string bytes;
        std::string reason;
    };
    std::string feats = whole, dims = whole, overlap = whole;
    feats[7] = 1;   // the stored feature array claims an element
    dims[13] = 9;   // window width 9: the dimensions no longer match
    const std::vector<row> rows = {
        {"whole", whole, ""},
        {"stored features", feats, "unexpected stored features"},
        {"window width", dims, "feature dimensions do not match"},
        {"empty", "", "cannot read the version"},
        {"version 3", std::string("\x01\x03", 2) + whole.substr(2), "unknown version 3"},
    };
    for (const auto& r : rows) {
        std::string reason;
        try {
            velmar::check_face_model(r.bytes);
        } catch (const dlib::serialization_error& e) {
            reason = e.what();
        }
        if (r.reason.empty())
            EXPECT_EQ(reason, "") << r.what;
        else
            EXPECT_NE(reason.find(r.reason), std::string::npos) << r.what << ": " << reason;
    }
}

TEST(ModelFile, OnlyRegularFilesAreOpened)
{
    temp_dir dir;
    ASSERT_EQ(::mkfifo(dir.file("fifo.dat").c_str(), 0600), 0);
    EXPECT_EQ(load_error(dir.file("fifo.dat")), dir.file("fifo.dat") + ": cannot open: not a regular file");
    EXPECT_EQ(load_error(dir.path()), dir.path() + ": cannot open: is a folder");
    EXPECT_EQ(load_error(dir.file("none.dat")),
              dir.file("none.dat") + ": cannot open: No such file or directory");
}
