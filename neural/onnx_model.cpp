/*
 * Turns the bytes of an ONNX file into an onnx_model by walking protobuf messages nested inside
 * one another. A message_reader steps over one byte range and hands out fields that point into it;
 * a length-delimited field's range then becomes the input of another reader, so control goes down
 * from parse_onnx_model through read_graph to nodes, attributes and tensors. Text and numbers are
 * copied into the model, so the file's bytes need to live only as long as the parse. Malformed
 * input throws from any depth through damaged(), and parse_onnx_model decides whether the caller
 * hears of a damaged model or of no ONNX model.
 */
#include "onnx_model.h"

#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace velmar {

namespace {

// The reason may hold names taken from the file, so the whole of it passes through printable().
// Being noreturn, a call can end a switch case or a function that must return a value.
[[noreturn]] void damaged(const std::string& reason)
{
    throw std::runtime_error("damaged ONNX model: " + printable(reason, 200));
}

// Wire types 3 and 4, protobuf's old group markers, are left out, so next() refuses them along
// with 6 and 7.
enum wire_type : unsigned { varint = 0, fixed64 = 1, length_delimited = 2, fixed32 = 5 };

// One field of a message: its number, its wire type and its value (the
// number for varint and fixed types, the bytes for length-delimited ones).
struct field {
    std::uint64_t number = 0;
    unsigned type = 0;
    std::uint64_t value = 0;
    // Points into the reader's range and owns nothing; null unless the field is length-delimited.
    const char* bytes = nullptr;
    std::size_t size = 0;
};

// The fields of one message, read in order from [begin, end).
class message_reader {
public:
    message_reader(const char* begin, std::size_t size) : at_(begin), end_(begin + size) {}

    // Returns false only at a clean end of the range; a field cut short throws instead. For a
    // length-delimited field f.value keeps what it held before, so callers check the type before
    // they read value or bytes.
    bool next(field& f)
    {
        if (at_ == end_)
            return false;
        const std::uint64_t key = read_varint();
        // The low three bits of the key are the wire type, the rest the field number: a key of
        // 0x0a is field 1 of type 2, length-delimited.
        f.number = key >> 3;
        f.type = static_cast<unsigned>(key & 7);
        if (f.number == 0)
            damaged("a field numbered 0");
        f.bytes = nullptr;
        f.size = 0;
        switch (f.type) {
        case varint:
            f.value = read_varint();
            break;
        case fixed64:
            f.value = read_fixed(8);
            break;
        case fixed32:
            f.value = read_fixed(4);
            break;
        case length_delimited: {
            const std::uint64_t size = read_varint();
            // Compared with the bytes left, not by adding to at_, since a huge size would carry
            // the pointer past the end of the range.
            if (size > static_cast<std::uint64_t>(end_ - at_))
                damaged("a field longer than the bytes left");
            f.bytes = at_;
            f.size = static_cast<std::size_t>(size);
            at_ += size;
            break;
        }
        default:
            damaged("a field of wire type " + std::to_string(f.type));
        }
        return true;
    }

    bool at_end() const { return at_ == end_; }

    // Seven bits a byte, lowest group first, the top bit saying that more follow: 0xac 0x02 gives
    // 0x2c + (2 << 7) = 300. A negative int64 takes all ten bytes, the last one shifted by 63.
    std::uint64_t read_varint()
    {
        std::uint64_t value = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            if (at_ == end_)
                damaged("a number cut short");
            const auto byte = static_cast<unsigned char>(*at_++);
            value |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
            if ((byte & 0x80) == 0)
                return value;
        }
        damaged("a number of more than ten bytes");
    }

private:
    std::uint64_t read_fixed(int bytes)
    {
        if (end_ - at_ < bytes)
            damaged("a number cut short");
        std::uint64_t value = 0;
        // Built from single bytes, lowest first, so the result does not depend on the host's byte
        // order or on alignment.
        for (int i = 0; i < bytes; ++i)
            value |= static_cast<std::uint64_t>(static_cast<unsigned char>(at_[i])) << (8 * i);
        at_ += bytes;
        return value;
    }

    const char* at_;
    const char* end_;
};

// Has to come before a field's value or bytes are used, because the file, not the field number,
// chooses the wire type.
void expect(const field& f, unsigned type, const char* what)
{
    if (f.type != type)
        damaged(std::string(what) + " of the wrong wire type");
}

std::string text_of(const field& f, const char* what)
{
    expect(f, length_delimited, what);
    return std::string(f.bytes, f.size);
}

// Copies the bit pattern through memcpy, as a cast between pointer types would break the aliasing
// rules. A fixed32 value fits the low 32 bits, so the narrowing loses nothing.
float float_of(std::uint64_t bits)
{
    const auto word = static_cast<std::uint32_t>(bits);
    float value;
    std::memcpy(&value, &word, sizeof value);
    return value;
}

// A repeated int64 field, packed (length-delimited) or one value a field.
void add_ints(const field& f, std::vector<std::int64_t>& to, const char* what)
{
    if (f.type == varint) {
        to.push_back(static_cast<std::int64_t>(f.value));
        return;
    }
    expect(f, length_delimited, what);
    // A packed run: varints without keys.
    message_reader values(f.bytes, f.size);
    // An empty run adds nothing; a varint cut off by the end of the run throws, even when more of
    // the file follows.
    while (!values.at_end())
        to.push_back(static_cast<std::int64_t>(values.read_varint()));
}

// A repeated float field, packed or one value a field.
void add_floats(const field& f, std::vector<float>& to, const char* what)
{
    if (f.type == fixed32) {
        to.push_back(float_of(f.value));
        return;
    }
    expect(f, length_delimited, what);
    if (f.size % 4 != 0)
        damaged(std::string(what) + " of a length that is not a whole number of floats");
    const std::size_t count = f.size / 4;
    const std::size_t at = to.size();
    // Appends after what is already there, since a repeated field may come in several pieces. The
    // growth is bounded by the field's own bytes, already known to be present.
    to.resize(at + count);
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t word = 0;
        for (int b = 0; b < 4; ++b)
            word |= static_cast<std::uint32_t>(static_cast<unsigned char>(f.bytes[4 * i + b])) << (8 * b);
        to[at + i] = float_of(word);
    }
}

constexpr int onnx_float = 1;
constexpr int onnx_int64 = 7;

// Fields may come in any order, so the loop only gathers them, and sizes, type and data are
// compared once it is done. When a single-valued field comes twice, the last one counts.
onnx_tensor read_tensor(const char* bytes, std::size_t size, std::size_t file_size)
{
    onnx_tensor t;
    message_reader in(bytes, size);
    field f;
    const char* raw = nullptr;
    std::size_t raw_size = 0;
    // Tells an empty raw field from an absent one, which raw_size alone cannot: values listed one
    // by one together with raw data are refused, even if the raw data is empty.
    bool has_raw = false;
    while (in.next(f)) {
        switch (f.number) {
        case 1:
            add_ints(f, t.dims, "a tensor's sizes");
            break;
        case 2:
            expect(f, varint, "a tensor's data type");
            t.data_type = static_cast<int>(f.value);
            break;
        case 4:
            add_floats(f, t.floats, "a tensor's float data");
            break;
        case 7:
            add_ints(f, t.ints, "a tensor's int64 data");
            break;
        case 8:
            t.name = text_of(f, "a tensor's name");
            break;
        case 9:
            expect(f, length_delimited, "a tensor's raw data");
            raw = f.bytes;
            raw_size = f.size;
            has_raw = true;
            break;
        case 13:
            damaged("tensor " + t.name + " keeps its data in another file");
        case 14:
            expect(f, varint, "a tensor's data location");
            if (f.value != 0)
                damaged("tensor " + t.name + " keeps its data in another file");
            break;
        default:
            break;
        }
    }
    if (t.dims.size() > 32)
        damaged("tensor " + t.name + " has " + std::to_string(t.dims.size()) + " dimensions");
    // No tensor of the file holds more elements than the file has bytes.
    std::int64_t elements = 1;
    // Without dims the product stays 1, a scalar; a size of 0 makes it 0, and a tensor without
    // elements is accepted.
    for (const std::int64_t d : t.dims) {
        // The sign is tested first, as the cast would turn a negative size into a huge unsigned
        // one.
        if (d < 0 || static_cast<std::uint64_t>(d) > file_size)
            damaged("tensor " + t.name + " has a size of " + std::to_string(d));
        // Dividing keeps the product from overflowing. For a file of 1000 bytes and sizes 20, 30,
        // 2, the first two pass (1 <= 50, 20 <= 33), then 600 > 1000 / 2 refuses the third.
        if (d != 0 && elements > static_cast<std::int64_t>(file_size) / d)
            damaged("tensor " + t.name + " is larger than the file");
        elements *= d;
    }
    if (elements > static_cast<std::int64_t>(file_size))
        damaged("tensor " + t.name + " is larger than the file");
    const auto count = static_cast<std::size_t>(elements);
    if (t.data_type == onnx_float) {
        if (has_raw) {
            // Sizes 2 and 3 give a count of 6, so raw data must be exactly 24 bytes; without raw
            // data, the list must hold 6 floats.
            if (!t.floats.empty() || raw_size != count * 4)
                damaged("tensor " + t.name + "'s data does not match its sizes");
            // A field made by hand lets add_floats decode the raw bytes as it does a packed run;
            // its number is not read there.
            field packed;
            packed.type = length_delimited;
            packed.bytes = raw;
            packed.size = raw_size;
            add_floats(packed, t.floats, "a tensor's raw data");
        } else if (t.floats.size() != count) {
            damaged("tensor " + t.name + "'s data does not match its sizes");
        }
    } else if (t.data_type == onnx_int64) {
        if (has_raw) {
            if (!t.ints.empty() || raw_size != count * 8)
                damaged("tensor " + t.name + "'s data does not match its sizes");
            // Allocated only after raw_size has been found equal to count * 8, so the loop below
            // stays within the raw bytes.
            t.ints.resize(count);
            for (std::size_t i = 0; i < count; ++i) {
                std::uint64_t word = 0;
                for (int b = 0; b < 8; ++b)
                    word |= static_cast<std::uint64_t>(static_cast<unsigned char>(raw[8 * i + b])) << (8 * b);
                t.ints[i] = static_cast<std::int64_t>(word);
            }
        } else if (t.ints.size() != count) {
            damaged("tensor " + t.name + "'s data does not match its sizes");
        }
    } else {
        // Other element types are not kept.
        t.floats.clear();
        t.ints.clear();
    }
    return t;
}

onnx_attribute read_attribute(const char* bytes, std::size_t size, std::size_t file_size)
{
    onnx_attribute a;
    message_reader in(bytes, size);
    field f;
    while (in.next(f)) {
        switch (f.number) {
        case 1:
            a.name = text_of(f, "an attribute's name");
            break;
        case 2:
            expect(f, fixed32, "an attribute's float");
            // A single float goes into the same list as FLOATS, so a scalar attribute reads as a
            // list of one; integers work alike.
            a.floats.push_back(float_of(f.value));
            break;
        case 3:
            expect(f, varint, "an attribute's integer");
            a.ints.push_back(static_cast<std::int64_t>(f.value));
            break;
        case 4:
            a.text = text_of(f, "an attribute's string");
            break;
        case 5:
            expect(f, length_delimited, "an attribute's tensor");
            // The result is dropped, but the call still checks the tensor: a malformed one refuses
            // the whole file.
            read_tensor(f.bytes, f.size, file_size);
            a.has_tensor = true;
            break;
        case 7:
            add_floats(f, a.floats, "an attribute's floats");
            break;
        case 8:
            add_ints(f, a.ints, "an attribute's integers");
            break;
        default:
            break;
        }
    }
    return a;
}

onnx_node read_node(const char* bytes, std::size_t size, std::size_t file_size)
{
    onnx_node n;
    message_reader in(bytes, size);
    field f;
    while (in.next(f)) {
        switch (f.number) {
        case 1:
            // An empty name is kept too: ONNX marks an omitted optional input that way, and
            // dropping it would shift the inputs after it.
            n.inputs.push_back(text_of(f, "a node's input"));
            break;
        case 2:
            n.outputs.push_back(text_of(f, "a node's output"));
            break;
        case 4:
            n.op_type = text_of(f, "a node's operator");
            break;
        case 5:
            expect(f, length_delimited, "a node's attribute");
            n.attributes.push_back(read_attribute(f.bytes, f.size, file_size));
            break;
        case 7:
            n.domain = text_of(f, "a node's domain");
            break;
        default:
            break;
        }
    }
    return n;
}

// A ValueInfoProto's name (field 1).
std::string value_name(const char* bytes, std::size_t size)
{
    message_reader in(bytes, size);
    field f;
    std::string name;
    while (in.next(f))
        if (f.number == 1)
            name = text_of(f, "a value's name");
    return name;
}

void read_graph(const char* bytes, std::size_t size, std::size_t file_size, onnx_model& model)
{
    message_reader in(bytes, size);
    field f;
    // Held back until the whole graph is read, since an initializer may come after the input that
    // names it.
    std::vector<std::string> inputs;
    while (in.next(f)) {
        switch (f.number) {
        case 1:
            expect(f, length_delimited, "a node");
            model.nodes.push_back(read_node(f.bytes, f.size, file_size));
            break;
        case 5:
            expect(f, length_delimited, "an initializer");
            model.initializers.push_back(read_tensor(f.bytes, f.size, file_size));
            break;
        case 11:
            expect(f, length_delimited, "a graph input");
            inputs.push_back(value_name(f.bytes, f.size));
            break;
        case 12:
            expect(f, length_delimited, "a graph output");
            model.outputs.push_back(value_name(f.bytes, f.size));
            break;
        default:
            break;
        }
    }
    // Older exporters list the initializers among the inputs.
    for (const std::string& name : inputs)
        if (!model.initializer(name))
            model.inputs.push_back(name);
}

}  // namespace

// The limit counts characters written, not bytes read, and is tested before each byte, so an
// escape is never cut in the middle.
std::string printable(const std::string& text, std::size_t limit)
{
    std::string out;
    for (const char c : text) {
        if (out.size() >= limit)
            return out + "...";
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7f) {
            out += c;
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            out += escaped;
        }
    }
    return out;
}

// A linear search in which the first match wins. The pointer goes into the node's own vector and
// is good only while that is unchanged.
const onnx_attribute* onnx_node::attribute(const std::string& name) const
{
    for (const onnx_attribute& a : attributes)
        if (a.name == name)
            return &a;
    return nullptr;
}

// Does no overflow check of its own; for tensors from read_tensor the product is already bounded
// by the file's size.
std::int64_t onnx_tensor::elements() const
{
    std::int64_t n = 1;
    for (const std::int64_t d : dims)
        n *= d;
    return n;
}

// The pointer goes into the model's initializers, so adding to them may leave it dangling.
const onnx_tensor* onnx_model::initializer(const std::string& name) const
{
    for (const onnx_tensor& t : initializers)
        if (t.name == name)
            return &t;
    return nullptr;
}

onnx_model parse_onnx_model(const std::string& bytes)
{
    onnx_model model;
    message_reader in(bytes.data(), bytes.size());
    field f;
    bool graph = false;
    try {
        while (in.next(f)) {
            switch (f.number) {
            case 1:
                expect(f, varint, "the IR version");
                model.ir_version = static_cast<std::int64_t>(f.value);
                break;
            case 7:
                expect(f, length_delimited, "the graph");
                if (graph)
                    damaged("two graphs");
                read_graph(f.bytes, f.size, bytes.size(), model);
                graph = true;
                break;
            case 8: {
                expect(f, length_delimited, "an opset");
                message_reader set(f.bytes, f.size);
                field s;
                std::string domain;
                std::int64_t version = 0;
                // Domain and version are gathered before either is judged, as they may come in
                // either order. An entry without a domain counts as the default one.
                while (set.next(s)) {
                    if (s.number == 1)
                        domain = text_of(s, "an opset's domain");
                    else if (s.number == 2) {
                        expect(s, varint, "an opset's version");
                        version = static_cast<std::int64_t>(s.value);
                    }
                }
                if (domain.empty() || domain == "ai.onnx")
                    model.opset = version;
                break;
            }
            default:
                break;
            }
        }
    } catch (const std::runtime_error& e) {
        // A file that fails at its first bytes is most likely no ONNX file at all.
        if (!graph && model.ir_version == 0)
            throw std::runtime_error(std::string("not an ONNX model: ") + e.what());
        throw;
    }
    // Also reached by input that parses without error but lacks a graph or a nonzero IR version,
    // such as an empty string, for which the loop never runs.
    if (!graph || model.ir_version == 0)
        throw std::runtime_error("not an ONNX model: no graph");
    return model;
}

}  // namespace velmar
