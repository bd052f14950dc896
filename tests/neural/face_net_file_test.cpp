// Damaged or wrong face model files: one line naming the file, as often as
// they are loaded.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include <sys/stat.h>

#include <dlib/serialize.h>

#include "neural/face_net.h"
#include "tests/support/read_file.h"
#include "tests/support/temp_dir.h"

namespace {

const std::string model_path = std::string(VELMAR_DLIB_MODELS_DIR) + "/mmod_human_face_detector.dat";

std::string load_error(const std::string& path)
{
    try {
        velmar::load_face_net(path);
        return "";
    } catch (const dlib::serialization_error& e) {
        return e.what();
    }
}

TEST(face_net_file, loads_dlibs_model_with_its_shapes)
{
    const velmar::face_net net = velmar::load_face_net(model_path);
    const int outs[] = {16, 32, 32, 45, 45, 45, 1};
    for (int i = 0; i < velmar::face_net_layers; ++i) {
        const auto& layer = net.layers[static_cast<std::size_t>(i)];
        EXPECT_EQ(layer.out_channels, outs[i]);
        EXPECT_EQ(layer.weights.size(),
                  static_cast<std::size_t>(layer.size * layer.size * layer.in_channels * layer.out_stride));
    }
    EXPECT_GT(net.window_width, 0u);
}

// How a good file is spoiled: the bytes written in its place.
struct damage {
    const char* name;
    std::string (*make)(const std::string& good);
};

const damage damages[] = {
    {"empty", [](const std::string&) { return std::string(); }},
    {"cut in half", [](const std::string& g) { return g.substr(0, g.size() / 2); }},
    {"cut before the end", [](const std::string& g) { return g.substr(0, g.size() - 3); }},
    {"a HOG model", [](const std::string&) { return read_file(std::string(VELMAR_MODELS_DIR) + "/faces_large.dat"); }},
    {"text", [](const std::string&) { return std::string("not a model\n"); }},
    {"a tensor size turned negative", [](const std::string& g) {
         // The first size of the 32-filter convolution's weights: 1 becomes -1.
         std::string s = g;
         s[58061] = static_cast<char>(0xB1);
         return s;
     }},
    {"a layer whose parts do not fit together", [](const std::string& g) {
         // A size in the first batch-norm layer that dlib's own shape check,
         // not the reading, finds wrong; loaded twice, as every row is.
         std::string s = g;
         s[g.find("bn_con2") + 147] = static_cast<char>(0x81);
         return s;
     }},
    {"a name's length damaged to gigabytes", [](const std::string& g) {
         // The length of the first layer's name ("con_4", 5 bytes, written
         // as dlib does: a size byte, then the bytes) becomes 3 GiB.
         std::string s = g;
         const auto at = s.find("con_4");
         s.replace(at - 2, 2, std::string("\x04\x00\x00\x00\xC0", 5));
         return s;
     }},
    {"the dog-face hipsterizer", [](const std::string&) {
         return read_file(std::string(VELMAR_DLIB_MODELS_DIR) + "/mmod_dog_hipsterizer.dat");
     }},
    {"wrong net name", [](const std::string& g) {
         std::string s = g;
         const auto at = s.find("loss_mmod");
         if (at != std::string::npos)
             s[at] = 'X';
         return s;
     }},
};

class face_net_damaged : public testing::TestWithParam<damage> {};

TEST_P(face_net_damaged, is_refused_in_one_line_naming_the_file)
{
    temp_dir dir;
    const std::string path = dir.file("model.dat");
    {
        std::ofstream out(path, std::ios::binary);
        const std::string bytes = GetParam().make(read_file(model_path));
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        const std::string error = load_error(path);
        EXPECT_EQ(error.rfind(path + ": ", 0), 0u) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
}

INSTANTIATE_TEST_SUITE_P(files, face_net_damaged, testing::ValuesIn(damages),
                         [](const auto& info) {
                             std::string n = info.param.name;
                             for (char& ch : n)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return n;
                         });

// A length no file of this size could fill is refused as it is read: dlib
// would first allocate and zero gigabytes, which takes seconds.
TEST(face_net_file, a_length_beyond_the_file_is_refused_before_it_is_allocated)
{
    const auto row = std::find_if(std::begin(damages), std::end(damages), [](const damage& d) {
        return std::string(d.name) == "a name's length damaged to gigabytes";
    });
    ASSERT_NE(row, std::end(damages));
    temp_dir dir;
    const std::string path = dir.file("model.dat");
    const std::string bytes = row->make(read_file(model_path));
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    EXPECT_NE(load_error(path).find("a length is larger than the file"), std::string::npos) << load_error(path);
}

// Each byte after a layer's name (where its sizes and tensors begin) set in
// turn to 0xB1, a negative one-byte integer to dlib: the file loads or is
// refused in one line, never a crash.
TEST(face_net_file, sizes_spoiled_byte_by_byte_are_refused_or_harmless)
{
    const std::string good = read_file(model_path);
    temp_dir dir;
    const std::string path = dir.file("model.dat");
    std::size_t spoiled = 0, refused = 0;
    for (const std::string name : {"con_4", "bn_con2", "relu_"}) {
        for (std::size_t at = good.find(name); at != std::string::npos; at = good.find(name, at + 1)) {
            for (std::size_t i = at + name.size(); i < at + name.size() + 24 && i < good.size(); ++i) {
                std::string bytes = good;
                bytes[i] = static_cast<char>(0xB1);
                std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
                const std::string error = load_error(path);
                ++spoiled;
                if (error.empty())
                    continue;
                ++refused;
                EXPECT_EQ(error.rfind(path + ": ", 0), 0u) << error;
                EXPECT_EQ(error.find('\n'), std::string::npos) << error;
            }
        }
    }
    EXPECT_GE(spoiled, 400u);
    EXPECT_GT(refused, 0u);
}

TEST(face_net_file, refuses_what_is_not_a_regular_file)
{
    temp_dir dir;
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {dir.path(), fifo, dir.file("missing.dat")}) {
        const std::string error = load_error(path);
        EXPECT_EQ(error.rfind(path + ": ", 0), 0u) << error;
    }
}

}  // namespace
