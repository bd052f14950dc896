// The fuzz targets of the files --people reads: dlib's 5-point landmark model
// (landmarks), its face recognition net (descriptor_net) and the descriptor
// file a run keeps beside its output (descriptor_file), one per build of
// this file (VELMAR_FUZZ_FORMAT). An input is written as a file and read as
// the program reads it; each model that loads is also run once on a fixed
// photo, where a bad index or number would show. A model must load or throw
// dlib::serialization_error, the descriptor file be read or refused with
// std::runtime_error; anything else (a crash, a sanitizer report, another
// exception) is a finding. The seeds are the real files.
#include <cmath>
#include <exception>
#include <stdexcept>

#include <dlib/array2d.h>
#include <dlib/serialize.h>

#include "dataset/descriptor_file.h"
#include "fuzz_target.h"
#include "neural/descriptor_net.h"
#include "neural/descriptor_net_run.h"
#include "recognition/face_describer.h"

#define VELMAR_STRING(x) #x
#define VELMAR_NAME(x) VELMAR_STRING(x)

const char* const velmar_fuzz_format = VELMAR_NAME(VELMAR_FUZZ_FORMAT);
// The landmark model is about 9 MB, the net 22 MB; a descriptor file's seed
// a few kilobytes.
const std::size_t velmar_fuzz_max_input = 24u << 20;

namespace {

const std::string format = velmar_fuzz_format;

// A photo with something like a face in it, for a model to run on.
const dlib::array2d<dlib::rgb_pixel>& test_photo()
{
    static const dlib::array2d<dlib::rgb_pixel> photo = [] {
        dlib::array2d<dlib::rgb_pixel> p(120, 100);
        for (long r = 0; r < p.nr(); ++r)
            for (long c = 0; c < p.nc(); ++c) {
                const auto v = static_cast<unsigned char>(128 + 100 * std::sin(r * 0.2) * std::cos(c * 0.15));
                p[r][c] = dlib::rgb_pixel(v, static_cast<unsigned char>(255 - v), 90);
            }
        return p;
    }();
    return photo;
}

// Reads the input as its file; false when it was refused.
bool read_input(const std::string& path)
{
    if (format == "landmarks") {
        const dlib::shape_predictor predictor = velmar::load_landmarks(path);
        const dlib::full_object_detection shape = predictor(test_photo(), dlib::rectangle(10, 10, 89, 89));
        return shape.num_parts() == 5;
    }
    if (format == "descriptor_net") {
        const velmar::descriptor_net net = velmar::load_descriptor_net(path);
        dlib::matrix<dlib::rgb_pixel> chip(velmar::descriptor_chip_side, velmar::descriptor_chip_side);
        for (long r = 0; r < chip.nr(); ++r)
            for (long c = 0; c < chip.nc(); ++c)
                chip(r, c) = test_photo()[r % 120][c % 100];
        velmar::describe_chip(net, chip, velmar::best_conv_kernels(), nullptr);
        return true;
    }
    velmar::read_descriptor_file(path);
    velmar::read_descriptor_file(path, true);
    return true;
}

}  // namespace

bool velmar_fuzz_run(const std::uint8_t* data, std::size_t size)
{
    const std::string path = velmar::fuzz::hold_input(data, size);
    try {
        return read_input(path);
    } catch (const dlib::serialization_error& e) {
        if (format == "descriptor_file")
            velmar::fuzz::finding(std::string("a model's error from the descriptor file: ") + e.what());
        return false;
    } catch (const std::runtime_error& e) {
        if (format != "descriptor_file")
            velmar::fuzz::finding(std::string("an exception other than serialization_error: ") + e.what());
        return false;
    } catch (const std::exception& e) {
        velmar::fuzz::finding(std::string("an unexpected exception: ") + e.what());
    } catch (...) {
        velmar::fuzz::finding("an exception that is not a std::exception");
    }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    velmar_fuzz_run(data, size);
    return 0;
}
