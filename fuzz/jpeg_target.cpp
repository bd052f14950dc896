// Fuzz target of the JPEG decoder (see fuzz_target.h).
#include "fuzz_target.h"
#include "imageio/jpeg_decoder.h"

const char* const velmar_fuzz_format = "jpeg";

bool velmar_fuzz_run(const std::uint8_t* data, std::size_t size)
{
    return velmar::fuzz::run_one_input(velmar::decode_jpeg, velmar::fuzz::jpeg_header, data, size);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The result is dropped because a refused input is as acceptable as a decoded one; a finding
    // aborts before control returns here.
    velmar_fuzz_run(data, size);
    return 0;
}
