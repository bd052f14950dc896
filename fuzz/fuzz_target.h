#ifndef VELMAR_FUZZ_FUZZ_TARGET_H
#define VELMAR_FUZZ_FUZZ_TARGET_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "imageio/image_file.h"
#include "imageio/image_sink.h"

// The shared part of the decoder fuzz targets: one input is run through one
// decoder, and the decoder must either deliver an image consistent with the
// input's header or throw dlib::image_load_error. Anything else (another
// exception, a size other than the header's, a row missing or given twice)
// is reported on standard error and aborts, which both drivers (libFuzzer
// and fuzz/mutation_driver.cpp) record as a finding.
namespace velmar::fuzz {

using decoder = void (*)(image_file&, image_sink&);

// Reads the width and height an input's header states, independently of the
// decoder; returns false when the header is too short or not of the format.
using header_reader = bool (*)(const std::uint8_t* data, std::size_t size, long& width, long& height);

// The largest image a fuzzed header may ask for; larger ones are refused by
// the sink as the loader's size check refuses them.
constexpr long max_fuzz_pixels = 1L << 22;

// ensures: runs `decode` over the bytes; returns whether it decoded them
//          (false: refused with image_load_error) when the outcome is one of
//          the two allowed ones, else reports and aborts. Without `header`
//          (the formats whose size only their library reads: HEIF, camera
//          raw) the size the decoder states is not checked against one.
bool run_one_input(decoder decode, header_reader header, const std::uint8_t* data, std::size_t size);

// ensures: returns a path naming a file that holds the bytes (the same
//          file, rewritten, at every call).
std::string hold_input(const std::uint8_t* data, std::size_t size);

// Reports `what` as a finding and aborts.
[[noreturn]] void finding(const std::string& what);

// The inputs a run starts from, made now with dlib's savers (small pictures
// of several sizes and pixel types in the target's format).
std::vector<std::string> seeds_for(const std::string& format);

bool png_header(const std::uint8_t* data, std::size_t size, long& width, long& height);
bool jpeg_header(const std::uint8_t* data, std::size_t size, long& width, long& height);
bool bmp_header(const std::uint8_t* data, std::size_t size, long& width, long& height);
bool dng_header(const std::uint8_t* data, std::size_t size, long& width, long& height);
bool webp_header(const std::uint8_t* data, std::size_t size, long& width, long& height);
bool tiff_header(const std::uint8_t* data, std::size_t size, long& width, long& height);
inline constexpr header_reader heif_header = nullptr;
inline constexpr header_reader raw_header = nullptr;

}  // namespace velmar::fuzz

// Each target defines these: the entry point libFuzzer calls, the same run
// telling whether the input decoded, and its format's name for seeds_for.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
bool velmar_fuzz_run(const std::uint8_t* data, std::size_t size);
extern const char* const velmar_fuzz_format;
// The largest input the mutation driver makes for the target.
extern const std::size_t velmar_fuzz_max_input;

#endif
