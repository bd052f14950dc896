// dlib's own face recognition net (deserialized from the same file) is the
// oracle: every number of the descriptor within 1e-4, on every kernel set,
// over dlib's examples/johns chips (150x150, aligned as dlib aligns them).
// Damaged and foreign model files are refused with one line naming them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <type_traits>
#include <vector>

#include <dlib/image_io.h>

#include "neural/conv_kernels.h"
#include "neural/descriptor_net.h"
#include "neural/descriptor_net_run.h"
#include "neural/dlib_descriptor_net.h"
#include "tests/support/read_file.h"
#include "tests/support/temp_dir.h"

namespace {

// Three tests around one model file: load_descriptor_net reads it, describe_chip turns a chip into
// a descriptor, and the results are compared with dlib's net, with a run in fresh buffers, or not
// at all when the load itself must fail. johns_chips supplies the input for the first two. The
// third builds a list of bad paths, some written into a temporary folder, and then tries to load
// each one in a single loop.
const std::string model_path =
    std::string(VELMAR_DLIB_MODELS_DIR) + "/dlib_face_recognition_resnet_model_v1.dat";

std::vector<dlib::matrix<dlib::rgb_pixel>> johns_chips()
{
    std::vector<std::string> files;
    const std::string johns = std::string(VELMAR_SAMPLES_DIR) + "/../johns";
    for (const auto& entry : std::filesystem::recursive_directory_iterator(johns))
        if (entry.is_regular_file())
            files.push_back(entry.path().string());
    // Directory iteration has no specified order; sorting makes an index mean the same chip on
    // each run over the same files.
    std::sort(files.begin(), files.end());
    std::vector<dlib::matrix<dlib::rgb_pixel>> chips;
    for (const auto& file : files) {
        dlib::matrix<dlib::rgb_pixel> chip;
        dlib::load_image(chip, file);
        chips.push_back(chip);
    }
    return chips;
}

TEST(descriptor_net, matches_dlibs_net_on_every_kernel_set)
{
    velmar::dlib_descriptor_net dlib_net;
    dlib::deserialize(model_path) >> dlib_net;
    const velmar::descriptor_net ours = velmar::load_descriptor_net(model_path);
    const auto chips = johns_chips();
    // With no chips the loops below would leave worst at 0 and the comparison would pass without
    // testing anything.
    ASSERT_GE(chips.size(), 50u);
    const std::vector<dlib::matrix<float, 0, 1>> expected = dlib_net(chips);
    for (const velmar::conv_kernels* kernels : velmar::available_conv_kernels()) {
        velmar::descriptor_buffers buffers;
        // One maximum over all chips and numbers gives a single failure line per kernel set.
        double worst = 0;
        for (std::size_t i = 0; i < chips.size(); ++i) {
            const velmar::face_descriptor got =
                velmar::describe_chip(ours, chips[i], *kernels, &buffers);
            for (int j = 0; j < velmar::descriptor_length; ++j)
                worst = std::max(worst, std::abs(double(got[j]) - expected[i](j)));
        }
        EXPECT_LT(worst, 1e-4) << kernels->name;
    }
}

TEST(descriptor_net, kept_buffers_give_the_numbers_of_fresh_ones)
{
    const velmar::descriptor_net net = velmar::load_descriptor_net(model_path);
    const auto chips = johns_chips();
    const velmar::conv_kernels& kernels = velmar::best_conv_kernels();
    velmar::descriptor_buffers buffers;
    // A chip after others in the same buffers, against a run of its own.
    for (std::size_t i : {std::size_t{0}, std::size_t{7}, chips.size() - 1}) {
        // The result is dropped; the call only fills the buffers with another chip's data. The
        // remainder wraps the index: of 50 chips, i = 49 is preceded by chip 52 % 50 = 2.
        velmar::describe_chip(net, chips[(i + 3) % chips.size()], kernels, &buffers);
        EXPECT_EQ(velmar::describe_chip(net, chips[i], kernels, &buffers),
                  velmar::describe_chip(net, chips[i], kernels));
    }
}

TEST(descriptor_net, damaged_or_foreign_files_are_refused_naming_the_file)
{
    const std::string bytes = read_file(model_path);
    const temp_dir dir;
    // The unnamed stream is destroyed at the end of its statement, so the file is flushed and
    // closed before its path is returned.
    const auto write = [&](const std::string& name, const std::string& content) {
        const std::string path = dir.path() + "/" + name;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    };
    struct case_ {
        const char* what;
        std::string path;
    };
    const case_ cases[] = {
        {"missing", dir.path() + "/missing.dat"},
        {"a folder", dir.path()},
        {"cut in half", write("half.dat", bytes.substr(0, bytes.size() / 2))},
        {"with bytes after the net", write("longer.dat", bytes + "more")},
        {"the CNN face detector", std::string(VELMAR_DLIB_MODELS_DIR) + "/mmod_human_face_detector.dat"},
        {"the landmark model", std::string(VELMAR_DLIB_MODELS_DIR) + "/shape_predictor_5_face_landmarks.dat"},
    };
    // A weight damaged to a finite number no trained net holds: the first
    // convolution's, and the output layer's.
    std::vector<case_> all(std::begin(cases), std::end(cases));
    for (const float value : {1e6f, -3e7f}) {
        for (const bool output : {false, true}) {
            // Read anew on each pass, so a file carries one damaged weight and not those of
            // earlier passes.
            velmar::dlib_descriptor_net net;
            dlib::deserialize(model_path) >> net;
            bool done = false;
            // The lambda is instantiated for each layer's type, which picks the layer at compile
            // time; output then chooses between the two kinds at run time. With output false the
            // fc_ layer gives true == false and is passed over, while the convolution gives false
            // == false and is changed.
            dlib::visit_computational_layers(net, [&](auto& details) {
                using T = std::decay_t<decltype(details)>;
                constexpr bool is_fc = std::is_same_v<T, dlib::fc_<velmar::descriptor_length, dlib::FC_NO_BIAS>>;
                if constexpr (is_fc || std::is_same_v<T, dlib::con_<32, 7, 7, 2, 2>>) {
                    if (is_fc == output && !done) {
                        details.get_layer_params().host()[5] = value;
                        done = true;
                    }
                }
            });
            ASSERT_TRUE(done);
            // The flag prints as 0 or 1 and the value with six decimals, so the four files get
            // different names: true with 1e6 gives large11000000.000000.dat.
            const std::string path = dir.path() + "/large" + std::to_string(output) + std::to_string(value) + ".dat";
            dlib::serialize(path) << net;
            all.push_back({output ? "an output weight far too large" : "a first weight far too large", path});
        }
    }
    for (const auto& c : all) {
        // Only serialization_error counts as a refusal; another exception type leaves the loop and
        // fails the test. A file that loads is a non-fatal failure, so the remaining cases still
        // run.
        try {
            velmar::load_descriptor_net(c.path);
            ADD_FAILURE() << c.what << " was taken";
        } catch (const dlib::serialization_error& e) {
            const std::string message = e.what();
            // rfind from position 0 can match only at the start, which makes this a prefix test.
            EXPECT_EQ(message.rfind(c.path + ": ", 0), 0u) << c.what << ": " << message;
            EXPECT_EQ(message.find('\n'), std::string::npos) << c.what << ": " << message;
        }
    }
}

}  // namespace
