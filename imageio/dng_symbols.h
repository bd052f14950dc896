#ifndef VELMAR_IMAGEIO_DNG_SYMBOLS_H
#define VELMAR_IMAGEIO_DNG_SYMBOLS_H

#include <cstdint>
#include <istream>
#include <memory>

namespace velmar {

// The byte symbols of the entropy-coded body of dlib's DNG format, decoded
// with dlib's own range decoder and order-4 context model (as dlib's
// load_dng decodes them), so a whole file gives back exactly its bytes.
//
// A damaged body is refused instead of decoded without end. dlib's model can
// spin forever on one: a damaged stream makes it decode symbols "never seen
// before" that it has seen, every one adds a node to its context's list, and
// once a list holds 10000 nodes the model's count scaling can no longer bring
// the context's total under its limit of 10000 and loops for ever. A whole
// stream never does so: a symbol decoded as never seen is new to the empty
// context, which therefore holds at most 256 symbols between two resets of
// the model. So after each such symbol the empty context's list is counted,
// and more than 256 entries mean the stream is damaged. Every other list then
// holds at most 256 distinct symbols plus those duplicates, far below 10000.
class dng_symbols {
public:
    // requires: `in` is positioned at the first byte of the coded body.
    explicit dng_symbols(std::istream& in);
    ~dng_symbols();
    dng_symbols(const dng_symbols&) = delete;
    dng_symbols& operator=(const dng_symbols&) = delete;

    // ensures: returns the next symbol.
    //   throws: dlib::image_load_error ("damaged DNG: ...") when the body
    //           cannot have been written by dlib; whatever the stream throws
    //           (the loader's file throws image_load_error at its end).
    std::uint8_t next();

private:
    struct state;
    std::unique_ptr<state> state_;
};

}  // namespace velmar

#endif
