// An ONNX model file read from its protobuf wire format: the parts of
// ModelProto that a convolutional net's runner needs (the opsets, the
// graph's nodes with their attributes, its float and int64 initializers, its
// inputs and outputs). Everything else in the file is passed over.
//
// The reader works on the file's bytes alone: every length is checked
// against the bytes that hold it, every tensor's element count against the
// bytes of its data, before anything is allocated from it; nothing it keeps
// is larger than the file.
#ifndef VELMAR_NEURAL_ONNX_MODEL_H
#define VELMAR_NEURAL_ONNX_MODEL_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velmar {

struct onnx_attribute {
    std::string name;
    // Set as the file gives them: one of these holds the value.
    std::vector<std::int64_t> ints;  // INT or INTS
    std::vector<float> floats;       // FLOAT or FLOATS
    std::string text;                // STRING
    bool has_tensor = false;         // TENSOR (not kept)
};

struct onnx_node {
    std::string op_type;
    std::string domain;
    std::vector<std::string> inputs;
    std::vector<std::string> outputs;
    std::vector<onnx_attribute> attributes;

    // ensures: returns the attribute called `name`, or null.
    const onnx_attribute* attribute(const std::string& name) const;
};

// An initializer: float data (ONNX's FLOAT, 1) or int64 data (INT64, 7).
struct onnx_tensor {
    std::string name;
    std::vector<std::int64_t> dims;
    int data_type = 0;
    std::vector<float> floats;
    std::vector<std::int64_t> ints;

    // ensures: returns the product of dims (1 for a scalar).
    std::int64_t elements() const;
};

struct onnx_model {
    std::int64_t ir_version = 0;
    // The default domain's opset ("" or "ai.onnx"); 0 when not given.
    std::int64_t opset = 0;
    std::vector<onnx_node> nodes;  // in the graph's order
    std::vector<onnx_tensor> initializers;
    std::vector<std::string> inputs;   // names, initializers left out
    std::vector<std::string> outputs;  // names

    // ensures: returns the initializer called `name`, or null.
    const onnx_tensor* initializer(const std::string& name) const;
};

// ensures: returns `text` as a message may carry it: each byte outside
//          printable ASCII as \xHH, and at most `limit` bytes of it (then
//          "...").
std::string printable(const std::string& text, std::size_t limit = 80);

// ensures: returns the model that `bytes` (a whole ONNX file) holds.
//   throws: std::runtime_error with a one-line reason ("not an ONNX model: ...",
//           "damaged ONNX model: ...") for bytes that are not a well-formed
//           ModelProto with a graph: a length or count past the bytes, a
//           field of a type ONNX does not give it, a tensor whose data does
//           not match its sizes, data kept outside the file. Names from the
//           file appear in the reason through printable().
onnx_model parse_onnx_model(const std::string& bytes);

}  // namespace velmar

#endif
