// The fuzz target of one decoder (see fuzz_target.h), chosen when compiled:
// VELMAR_FUZZ_FORMAT is png, jpeg, bmp, dng, webp, tiff, heif or raw.
#include "fuzz_target.h"
#include "imageio/bmp_decoder.h"
#include "imageio/dng_decoder.h"
#include "imageio/heif_decoder.h"
#include "imageio/jpeg_decoder.h"
#include "imageio/png_decoder.h"
#include "imageio/raw_decoder.h"
#include "imageio/tiff_decoder.h"
#include "imageio/webp_decoder.h"

// Two steps are needed because ## and # take their arguments unexpanded: the outer macro lets
// VELMAR_FUZZ_FORMAT become png first, so the joined name is decode_png and not
// decode_VELMAR_FUZZ_FORMAT.
#define VELMAR_FUZZ_JOIN(a, b, c) a##b##c
#define VELMAR_FUZZ_NAME(prefix, format, suffix) VELMAR_FUZZ_JOIN(prefix, format, suffix)
#define VELMAR_FUZZ_TEXT(format) #format
#define VELMAR_FUZZ_STRING(format) VELMAR_FUZZ_TEXT(format)

const char* const velmar_fuzz_format = VELMAR_FUZZ_STRING(VELMAR_FUZZ_FORMAT);
const std::size_t velmar_fuzz_max_input = 1 << 16;

bool velmar_fuzz_run(const std::uint8_t* data, std::size_t size)
{
    // The empty argument leaves out the suffix or the prefix: for png the pair is decode_png and
    // png_header. For heif and raw the reader is a null constant, so run_one_input compares no
    // size.
    return velmar::fuzz::run_one_input(velmar::VELMAR_FUZZ_NAME(decode_, VELMAR_FUZZ_FORMAT, ),
                                       velmar::fuzz::VELMAR_FUZZ_NAME(, VELMAR_FUZZ_FORMAT, _header),
                                       data, size);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    velmar_fuzz_run(data, size);
    return 0;
}
