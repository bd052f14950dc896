#include "dng_symbols.h"

#include <dlib/entropy_decoder.h>
#include <dlib/entropy_decoder_model.h>
#include <dlib/image_loader/image_loader.h>

namespace velmar {

namespace {

// dlib's range decoder, watched: it remembers whether the last symbol was
// decoded in the model's "never seen" context, which asks for one of 256
// equally likely values and decodes a range of width one.
class watched_decoder {
public:
    void set_stream(std::istream& in) { decoder_.set_stream(in); }
    dlib::uint32 get_target(dlib::uint32 total)
    {
        last_total_ = total;
        return decoder_.get_target(total);
    }
    void decode(dlib::uint32 low, dlib::uint32 high)
    {
        maybe_new_ = last_total_ == 256 && high == low + 1;
        decoder_.decode(low, high);
    }
    // True when the last decode may have been of a symbol never seen
    // (sometimes true for an ordinary symbol as well; never false for one).
    bool maybe_new() const { return maybe_new_; }

private:
    dlib::entropy_decoder::kernel_2a decoder_;
    dlib::uint32 last_total_ = 0;
    bool maybe_new_ = false;
};

// dlib's load_dng model: 256 symbols, 200000 nodes, order 4.
using dng_model = dlib::entropy_decoder_model_kernel_5<256, watched_decoder, 200000, 4>;

// The model's root node (the empty context) is private to dlib's class. It is
// read through the rule that access is not checked for the arguments of an
// explicit instantiation: the instantiation below defines root_of() as a
// function returning the member pointer &dng_model::root.
struct root_member {
    using type = dlib::edmk5::node* dng_model::*;
    friend type root_of(root_member);
};

template <typename tag, typename tag::type member>
struct member_access {
    friend typename tag::type root_of(tag) { return member; }
};

template struct member_access<root_member, &dng_model::root>;

// The number of symbols held by the context of `context`.
unsigned long list_length(const dlib::edmk5::node* context)
{
    unsigned long length = 0;
    for (const dlib::edmk5::node* n = context->child_context; n != nullptr; n = n->next)
        ++length;
    return length;
}

}  // namespace

struct dng_symbols::state {
    watched_decoder decoder;
    dng_model model{decoder};
};

dng_symbols::dng_symbols(std::istream& in) : state_(std::make_unique<state>())
{
    state_->decoder.set_stream(in);
}

dng_symbols::~dng_symbols() = default;

std::uint8_t dng_symbols::next()
{
    unsigned long symbol = 0;
    state_->model.decode(symbol);
    if (state_->decoder.maybe_new() && list_length(state_->model.*root_of(root_member{})) > 256)
        throw dlib::image_load_error("damaged DNG: a symbol comes back as never seen");
    return static_cast<std::uint8_t>(symbol);
}

}  // namespace velmar
