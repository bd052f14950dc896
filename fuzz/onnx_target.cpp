// The fuzz target of the YuNet ONNX file: an input is parsed with
// parse_yunet, which must either give a net or throw std::runtime_error with
// a one-line reason. Anything else (a crash, a sanitizer report, another
// exception, a reason of several lines) is a finding. The seed is the model
// file where set-up placed it.
#include <exception>
#include <stdexcept>
#include <string>

#include "fuzz_target.h"
#include "neural/yunet_net.h"

const char* const velmar_fuzz_format = "yunet";
// The whole model (about 230 KB) and a little more.
const std::size_t velmar_fuzz_max_input = 1 << 19;

bool velmar_fuzz_run(const std::uint8_t* data, std::size_t size)
{
    try {
        velmar::parse_yunet(std::string(reinterpret_cast<const char*>(data), size));
        return true;
    } catch (const std::runtime_error& e) {
        if (std::string(e.what()).find('\n') != std::string::npos)
            velmar::fuzz::finding(std::string("a reason of several lines: ") + e.what());
        return false;
    } catch (const std::exception& e) {
        velmar::fuzz::finding(std::string("an exception other than runtime_error: ") + e.what());
    } catch (...) {
        velmar::fuzz::finding("an exception that is not a std::exception");
    }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    velmar_fuzz_run(data, size);
    return 0;
}
