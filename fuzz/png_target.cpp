// Fuzz target of the PNG decoder (see fuzz_target.h).
#include "fuzz_target.h"
#include "imageio/png_decoder.h"

const char* const velmar_fuzz_format = "png";

bool velmar_fuzz_run(const std::uint8_t* data, std::size_t size)
{
    return velmar::fuzz::run_one_input(velmar::decode_png, velmar::fuzz::png_header, data, size);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The bool is dropped on purpose of the interface: libFuzzer expects 0 for an input that ran,
    // whether or not it decoded.
    velmar_fuzz_run(data, size);
    return 0;
}
