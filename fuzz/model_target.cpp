// The fuzz target of the CNN face model file: an input is written as a file
// and read with load_face_net, which must either give a net or throw
// dlib::serialization_error. Anything else (a crash, a sanitizer report,
// another exception) is a finding. The seeds are dlib's model and parts of it.
#include <exception>
#include <fstream>
#include <iterator>

#include <dlib/serialize.h>

#include "fuzz_target.h"
#include "neural/face_net.h"

const char* const velmar_fuzz_format = "face_net";
// The whole model (about 0.7 MB) and a little more.
const std::size_t velmar_fuzz_max_input = 1 << 20;

bool velmar_fuzz_run(const std::uint8_t* data, std::size_t size)
{
    const std::string path = velmar::fuzz::hold_input(data, size);
    try {
        velmar::load_face_net(path);
        return true;
    } catch (const dlib::serialization_error&) {
        return false;
    } catch (const std::exception& e) {
        velmar::fuzz::finding(std::string("an exception other than serialization_error: ") + e.what());
    } catch (...) {
        velmar::fuzz::finding("an exception that is not a std::exception");
    }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    velmar_fuzz_run(data, size);
    return 0;
}
