/*
 * Turns the bytes of an ONNX file into the layer list that the runner executes, and refuses a
 * graph that departs from the expected one. The nodes are walked once in file order: convolutions,
 * pools and additions append layers and numbered maps, while the other operators change a flag or
 * the name under which a map is known. After the walk the twelve outputs are matched to maps, the
 * heads of each stride are fused into two layers, and the last reader of each map is worked out.
 * That order matters, because fusing renumbers the layers. Loading from a path adds a size limit
 * and puts the path in front of error messages.
 */
#include "yunet_net.h"

#include <cmath>
#include <map>
#include <stdexcept>

#include <dlib/error.h>
#include <dlib/image_loader/image_loader.h>

#include "bounded_model_stream.h"
#include "onnx_model.h"

namespace velmar {

namespace {

// 4 * 2^20 = 4194304 bytes, handed to read_model_bytes as the limit for the file.
constexpr std::size_t max_model_bytes = 4u << 20;
constexpr std::int64_t expected_opset = 11;

// Reasons often quote names taken from the file, so they pass through printable, with 200 as its
// limit, before they enter the message. Being noreturn, it can also end a function that must
// return a value, as in maker.
[[noreturn]] void foreign(const std::string& reason)
{
    throw std::runtime_error("not the YuNet face detector: " + printable(reason, 200));
}

// The default stands in for an absent attribute only. One that is present with an empty list comes
// back empty, and the caller's comparison then refuses it.
std::vector<std::int64_t> ints_of(const onnx_node& node, const char* name, std::vector<std::int64_t> otherwise)
{
    const onnx_attribute* a = node.attribute(name);
    return a ? a->ints : otherwise;
}

std::string text_of(const onnx_node& node, const char* name, const std::string& otherwise)
{
    const onnx_attribute* a = node.attribute(name);
    return a ? a->text : otherwise;
}

// Checks names, not values: the caller tests the values of those it lists. A name outside the list
// could change what the operator computes, so it ends the translation rather than being ignored; a
// Conv with auto_pad is refused this way.
void only_attributes(const onnx_node& node, std::initializer_list<const char*> known)
{
    for (const onnx_attribute& a : node.attributes) {
        bool found = false;
        for (const char* k : known)
            found = found || a.name == k;
        if (!found)
            foreign(node.op_type + " with attribute " + a.name);
    }
}

// `input` counts from 0, while the message counts from 1. The reference points into the model, so
// it holds as long as the model does.
const onnx_tensor& float_tensor(const onnx_model& model, const onnx_node& node, std::size_t input)
{
    if (input >= node.inputs.size())
        foreign(node.op_type + " without input " + std::to_string(input + 1));
    const onnx_tensor* t = model.initializer(node.inputs[input]);
    // Data type 1 is FLOAT in ONNX. A weight computed by another node has no initializer and is
    // refused here too.
    if (!t || t->data_type != 1)
        foreign(node.op_type + "'s input " + node.inputs[input] + " is not a float initializer");
    // One NaN or infinity would spread through the sums of the layers after it, so it is caught at
    // load time and not at run time.
    for (const float v : t->floats)
        if (!std::isfinite(v))
            foreign("weight " + t->name + " is not finite");
    return *t;
}

// The translation of the graph: maps by name, and the layers made so far.
class translation {
public:
    // Reads are counted before the walk because relu, resize and transpose must know about readers
    // that come later in the file. A name read twice by one node counts twice, and being a graph
    // output counts as one more read.
    explicit translation(const onnx_model& model) : model_(model)
    {
        for (const onnx_node& node : model.nodes)
            for (const std::string& in : node.inputs)
                ++readers_[in];
        for (const std::string& out : model.outputs)
            ++readers_[out];
    }

    // Meant to be called once for each object: finish moves the net out. A node can read only what
    // earlier nodes made, so a file whose nodes are out of order is refused by the lookups.
    yunet_net run()
    {
        if (model_.opset != expected_opset)
            foreign("opset " + std::to_string(model_.opset) + ", not " + std::to_string(expected_opset));
        if (model_.inputs.size() != 1)
            foreign(std::to_string(model_.inputs.size()) + " inputs, not one");
        // The image becomes map 0, with 3 channels and stride 1. The runner and the check at the
        // end of finish rely on that number.
        add_map(model_.inputs[0], 3, 1);
        for (const onnx_node& node : model_.nodes) {
            if (!node.domain.empty() && node.domain != "ai.onnx")
                foreign("operator " + node.op_type + " of domain " + node.domain);
            if (node.outputs.size() != 1)
                foreign(node.op_type + " with " + std::to_string(node.outputs.size()) + " outputs");
            if (node.op_type == "Conv")
                conv(node);
            else if (node.op_type == "Relu")
                relu(node);
            else if (node.op_type == "MaxPool")
                max_pool(node);
            else if (node.op_type == "Resize")
                resize(node);
            else if (node.op_type == "Add")
                add(node);
            else if (node.op_type == "Transpose")
                transpose(node);
            else if (node.op_type == "Reshape")
                reshape(node);
            else if (node.op_type == "Sigmoid")
                sigmoid(node);
            else
                foreign("operator " + node.op_type);
        }
        return finish();
    }

private:
    // The new map's number is the length of map_channels before the push, so map_channels and
    // map_stride must grow together. Maps are never removed from them, which keeps numbers already
    // stored in layers valid.
    int add_map(const std::string& name, int channels, int stride)
    {
        if (maps_.count(name) || views_.count(name))
            foreign("two values named " + name);
        maps_[name] = static_cast<int>(net_.map_channels.size());
        net_.map_channels.push_back(channels);
        net_.map_stride.push_back(stride);
        return maps_[name];
    }

    // Finds names of plain maps only. A pending enlargement or a transposed head lives in another
    // table, so a Conv or a MaxPool that reads one is refused here.
    int map(const onnx_node& node, std::size_t input)
    {
        if (input >= node.inputs.size())
            foreign(node.op_type + " without input " + std::to_string(input + 1));
        const auto found = maps_.find(node.inputs[input]);
        if (found == maps_.end())
            foreign(node.op_type + " reads " + node.inputs[input] + ", which no layer before it makes");
        return found->second;
    }

    int readers(const std::string& name) const
    {
        const auto found = readers_.find(name);
        return found == readers_.end() ? 0 : found->second;
    }

    // Accepts the convolutions the row kernels can compute, then copies the weights into the
    // kernels' order. The checks come before the casts to int and before the weights are indexed.
    void conv(const onnx_node& node)
    {
        only_attributes(node, {"dilations", "group", "kernel_shape", "pads", "strides"});
        if (node.inputs.size() != 3)
            foreign("Conv without a bias");
        const int in = map(node, 0);
        const onnx_tensor& w = float_tensor(model_, node, 1);
        const onnx_tensor& b = float_tensor(model_, node, 2);
        // Weights are [out][in per group][height][width]; the kernel must be square, with one bias
        // for each output channel.
        if (w.dims.size() != 4 || b.dims.size() != 1 || b.dims[0] != w.dims[0] || w.dims[2] != w.dims[3])
            foreign("Conv weights of the wrong shape");
        const std::int64_t out_channels = w.dims[0], size = w.dims[2];
        const std::vector<std::int64_t> groups = ints_of(node, "group", {1});
        if (groups.size() != 1)
            foreign("a Conv of another shape");
        const std::int64_t group = groups[0];
        const int in_channels = net_.map_channels[static_cast<std::size_t>(in)];
        const std::vector<std::int64_t> strides = ints_of(node, "strides", {1, 1});
        const std::vector<std::int64_t> pads = ints_of(node, "pads", {0, 0, 0, 0});
        const std::vector<std::int64_t> kernel = ints_of(node, "kernel_shape", {size, size});
        const std::vector<std::int64_t> dilations = ints_of(node, "dilations", {1, 1});
        // One group means dense, even for a map of one channel; fuse_heads allows for that case.
        const bool depthwise = group != 1;
        // The padding must be (size - 1) / 2 on each side: 0 for 1x1, 1 for 3x3. An even side is
        // then divided exactly by the stride: with a 3x3 of stride 2, 640 gives (640 + 2 - 3) / 2
        // + 1 = 320, rounding down. The runner counts on this when it takes a map's size as the
        // image's size over its stride.
        if ((size != 1 && size != 3) || out_channels < 1 || out_channels > 256 ||
            kernel != std::vector<std::int64_t>{size, size} || dilations != std::vector<std::int64_t>{1, 1} ||
            strides.size() != 2 || strides[0] != strides[1] || (strides[0] != 1 && strides[0] != 2) ||
            pads != std::vector<std::int64_t>(4, (size - 1) / 2))
            foreign("a Conv of another shape");
        // Depthwise here means one group per channel with as many channels out as in, so each
        // filter has a single input channel. Groups of several channels are refused.
        if (depthwise ? (group != in_channels || out_channels != in_channels || w.dims[1] != 1 || size != 3)
                      : w.dims[1] != in_channels)
            foreign("a Conv whose channels do not fit its input");
        yunet_layer layer;
        layer.op = yunet_op::conv;
        layer.input = in;
        layer.in_channels = in_channels;
        layer.out_channels = static_cast<int>(out_channels);
        layer.size = static_cast<int>(size);
        layer.stride = static_cast<int>(strides[0]);
        layer.depthwise = depthwise;
        const auto k = static_cast<std::size_t>(size);
        const auto co_n = static_cast<std::size_t>(out_channels);
        // With 1 for depthwise, the one index formula below reduces to (ky * k + kx) * co_n + co,
        // the depthwise layout of yunet_layer.
        const auto ci_n = static_cast<std::size_t>(depthwise ? 1 : in_channels);
        // The output channel varies fastest in the new order, so the weights that one input value
        // meets for successive output channels lie side by side.
        layer.weights.resize(k * k * ci_n * co_n);
        // ONNX holds weights as [co][ci][ky][kx].
        for (std::size_t co = 0; co < co_n; ++co)
            for (std::size_t ci = 0; ci < ci_n; ++ci)
                for (std::size_t ky = 0; ky < k; ++ky)
                    for (std::size_t kx = 0; kx < k; ++kx)
                        layer.weights[((ky * k + kx) * ci_n + ci) * co_n + co] =
                            w.floats[((co * ci_n + ci) * k + ky) * k + kx];
        layer.bias = b.floats;
        // Strides multiply along the path from the image: a stride 2 convolution over a map of
        // stride 4 makes one of stride 8.
        layer.output = add_map(node.outputs[0], layer.out_channels,
                               net_.map_stride[static_cast<std::size_t>(in)] * layer.stride);
        net_.layers.push_back(std::move(layer));
    }

    // Makes no layer and no map: it sets a flag on the convolution just made and gives that map
    // the Relu's output name. The values before the Relu then exist nowhere, which is why nothing
    // else may read them, not even as a graph output.
    void relu(const onnx_node& node)
    {
        only_attributes(node, {});
        const int in = map(node, 0);
        // Folded into the convolution that makes its input, read by it alone.
        if (net_.layers.empty() || net_.layers.back().op != yunet_op::conv || net_.layers.back().output != in ||
            net_.layers.back().relu || readers(node.inputs[0]) != 1)
            foreign("a Relu that does not follow its convolution");
        net_.layers.back().relu = true;
        // With the old name gone, a later node that asks for the values before the Relu fails in
        // map.
        maps_.erase(node.inputs[0]);
        maps_[node.outputs[0]] = in;
    }

    // The defaults are those of ONNX, so a MaxPool without strides means stride 1 and is refused.
    // The channels pass through unchanged and the stride doubles.
    void max_pool(const onnx_node& node)
    {
        only_attributes(node, {"ceil_mode", "kernel_shape", "pads", "strides", "dilations", "storage_order"});
        const int in = map(node, 0);
        if (ints_of(node, "kernel_shape", {}) != std::vector<std::int64_t>{2, 2} ||
            ints_of(node, "strides", {1, 1}) != std::vector<std::int64_t>{2, 2} ||
            ints_of(node, "pads", {0, 0, 0, 0}) != std::vector<std::int64_t>{0, 0, 0, 0} ||
            ints_of(node, "ceil_mode", {0}) != std::vector<std::int64_t>{0} ||
            ints_of(node, "dilations", {1, 1}) != std::vector<std::int64_t>{1, 1} ||
            ints_of(node, "storage_order", {0}) != std::vector<std::int64_t>{0})
            foreign("a MaxPool of another shape");
        yunet_layer layer;
        layer.op = yunet_op::max_pool;
        layer.input = in;
        layer.in_channels = layer.out_channels = net_.map_channels[static_cast<std::size_t>(in)];
        layer.output = add_map(node.outputs[0], layer.out_channels, net_.map_stride[static_cast<std::size_t>(in)] * 2);
        net_.layers.push_back(std::move(layer));
    }

    // Makes no layer yet: it only notes which map is enlarged, and add turns the pair into one
    // upsample_add layer. The enlarged map itself is never stored.
    void resize(const onnx_node& node)
    {
        only_attributes(node, {"coordinate_transformation_mode", "cubic_coeff_a", "mode", "nearest_mode",
                               "exclude_outside", "extrapolation_value"});
        const int in = map(node, 0);
        if (node.inputs.size() != 3)
            foreign("a Resize by sizes, not by scales");
        // Input 1, the region of interest, is not looked at: ONNX uses it only in the
        // tf_crop_and_resize mode, which is refused below. The same goes for extrapolation_value,
        // and cubic_coeff_a matters only to cubic mode.
        const onnx_tensor& scales = float_tensor(model_, node, 2);
        // Scales follow batch, channel, height, width, so only the last two are 2. Asymmetric with
        // floor makes output column x read input column x / 2 rounded down: columns 4 and 5 both
        // read column 2.
        if (scales.floats != std::vector<float>{1.0f, 1.0f, 2.0f, 2.0f} || text_of(node, "mode", "nearest") != "nearest" ||
            text_of(node, "coordinate_transformation_mode", "half_pixel") != "asymmetric" ||
            text_of(node, "nearest_mode", "round_prefer_floor") != "floor" ||
            ints_of(node, "exclude_outside", {0}) != std::vector<std::int64_t>{0})
            foreign("a Resize other than a nearest-neighbour 2x enlargement");
        if (readers(node.outputs[0]) != 1)
            foreign("an enlargement read other than by one Add");
        enlarged_[node.outputs[0]] = in;
    }

    // The enlargement may be either operand. If both are enlargements, the second is not in maps_
    // and the lookup of the finer map refuses it.
    void add(const onnx_node& node)
    {
        only_attributes(node, {});
        if (node.inputs.size() != 2)
            foreign("an Add of other than two values");
        const bool first = enlarged_.count(node.inputs[0]) > 0;
        const std::string& up = node.inputs[first ? 0 : 1];
        const auto coarse = enlarged_.find(up);
        if (coarse == enlarged_.end())
            foreign("an Add other than of an enlargement to a finer map");
        const int finer = map(node, first ? 1 : 0);
        const auto c = static_cast<std::size_t>(coarse->second), f = static_cast<std::size_t>(finer);
        // Enlarging halves the stride, so a coarse map of stride 32 fits a finer one of stride 16.
        if (net_.map_channels[c] != net_.map_channels[f] || net_.map_stride[c] != 2 * net_.map_stride[f])
            foreign("an Add of maps that do not fit together");
        yunet_layer layer;
        layer.op = yunet_op::upsample_add;
        layer.input = coarse->second;
        layer.finer = finer;
        layer.in_channels = layer.out_channels = net_.map_channels[c];
        layer.output = add_map(node.outputs[0], layer.out_channels, net_.map_stride[f]);
        // Erased only after the last use of `coarse`, which the erasure invalidates.
        enlarged_.erase(coarse);
        net_.layers.push_back(std::move(layer));
    }

    // Needs no work at run time, as the runner's maps are channels-last already. The name moves to
    // the views, at step 0, and its single reader has to be the Reshape that follows.
    void transpose(const onnx_node& node)
    {
        only_attributes(node, {"perm"});
        const int in = map(node, 0);
        if (ints_of(node, "perm", {}) != std::vector<std::int64_t>{0, 2, 3, 1} || readers(node.outputs[0]) != 1)
            foreign("a Transpose other than to channels-last");
        views_[node.outputs[0]] = {in, 0};
    }

    // Flattens the cells into one list, again without touching the data. The step must be 0, so a
    // head cannot be reshaped twice.
    void reshape(const onnx_node& node)
    {
        only_attributes(node, {});
        const auto view = views_.find(node.inputs.empty() ? std::string() : node.inputs[0]);
        if (view == views_.end() || view->second.step != 0 || node.inputs.size() != 2)
            foreign("a Reshape of other than a channels-last head");
        const onnx_tensor* shape = model_.initializer(node.inputs[1]);
        const int channels = net_.map_channels[static_cast<std::size_t>(view->second.map)];
        // Data type 7 is INT64 in ONNX. For a box head of 4 channels the shape must be {1, -1, 4},
        // where -1 leaves the number of cells to be inferred.
        if (!shape || shape->data_type != 7 || shape->ints != std::vector<std::int64_t>{1, -1, channels})
            foreign("a Reshape to another shape");
        views_[node.outputs[0]] = {view->second.map, 1};
        // Inserting into a std::map leaves its iterators valid, so `view` can still be read above
        // and erased here. Erasing it stops a second node from using the earlier step.
        views_.erase(view);
    }

    // Only recorded, as step 2: run_yunet applies the function itself when it copies cls and obj
    // out of the head maps.
    void sigmoid(const onnx_node& node)
    {
        only_attributes(node, {});
        const auto view = views_.find(node.inputs.empty() ? std::string() : node.inputs[0]);
        if (view == views_.end() || view->second.step != 1)
            foreign("a Sigmoid of other than a reshaped head");
        views_[node.outputs[0]] = {view->second.map, 2};
        views_.erase(view);
    }

    // Binds the graph's outputs to maps, then fuses the heads and computes last_use, in that
    // order.
    yunet_net finish()
    {
        const char* names[yunet_outputs] = {"cls", "obj", "bbox", "kps"};
        // 3 strides times 4 outputs make 12. As each of the 12 distinct names must also be listed,
        // there is no room for another output.
        if (model_.outputs.size() != yunet_strides * yunet_outputs)
            foreign(std::to_string(model_.outputs.size()) + " outputs, not " +
                    std::to_string(yunet_strides * yunet_outputs));
        std::vector<bool> seen(net_.map_channels.size(), false);
        for (int s = 0; s < yunet_strides; ++s)
            for (int o = 0; o < yunet_outputs; ++o) {
                // Names run from cls_8 to kps_32.
                const std::string name = std::string(names[o]) + "_" + std::to_string(yunet_stride_sizes[s]);
                const auto view = views_.find(name);
                bool listed = false;
                for (const std::string& out : model_.outputs)
                    listed = listed || out == name;
                const int wanted_step = o < 2 ? 2 : 1;  // cls and obj through a sigmoid
                if (!listed || view == views_.end() || view->second.step != wanted_step)
                    foreign("no output " + name + " as this detector gives it");
                const auto m = static_cast<std::size_t>(view->second.map);
                // `seen` keeps two outputs from sharing a map, which fusing would otherwise copy
                // twice.
                if (net_.map_channels[m] != yunet_output_channels[static_cast<std::size_t>(o)] ||
                    net_.map_stride[m] != yunet_stride_sizes[static_cast<std::size_t>(s)] || seen[m])
                    foreign("output " + name + " of another shape");
                seen[m] = true;
                net_.heads[static_cast<std::size_t>(s)][static_cast<std::size_t>(o)] = view->second.map;
            }
        // Must come before last_use is filled: it changes the layers' positions and adds maps.
        fuse_heads();
        // A map is given back after the last layer that reads it; the
        // heads are kept to the end.
        net_.last_use.assign(net_.map_channels.size(), -1);
        // Layers are visited in running order, so a later reader overwrites an earlier one and the
        // last stays.
        for (std::size_t i = 0; i < net_.layers.size(); ++i) {
            net_.last_use[static_cast<std::size_t>(net_.layers[i].input)] = static_cast<int>(i);
            if (net_.layers[i].finer >= 0)
                net_.last_use[static_cast<std::size_t>(net_.layers[i].finer)] = static_cast<int>(i);
        }
        // Fusing leaves behind map numbers that no layer writes any more. They have no reader
        // either, and `made` keeps the check below from refusing the net for them.
        std::vector<bool> made(net_.map_channels.size(), false);
        for (const yunet_layer& layer : net_.layers)
            made[static_cast<std::size_t>(layer.output)] = true;
        // One past the last layer's index, a position the run never reaches, so plan_stores never
        // frees a head's store for another map.
        for (const auto& stride : net_.heads)
            for (const int m : stride)
                net_.last_use[static_cast<std::size_t>(m)] = static_cast<int>(net_.layers.size());
        for (std::size_t m = 1; m < made.size(); ++m)
            if (made[m] && net_.last_use[m] < 0)
                foreign("a layer whose output nothing reads");
        return std::move(net_);
    }

    // The layer that makes map `m`.
    std::size_t maker(int m) const
    {
        // Each layer writes a map number of its own, so the first match is the only one. Map 0 has
        // no maker, so a head taken straight from the image is refused.
        for (std::size_t i = 0; i < net_.layers.size(); ++i)
            if (net_.layers[i].output == m)
                return i;
        foreign("a head that no layer makes");
    }

    // Each stride's four heads (a 1x1 convolution, then a 3x3 one) become
    // one 1x1 convolution to 16 channels and one depthwise 3x3 over them.
    void fuse_heads()
    {
        // Layers are only marked here and removed at the end, because `first` and `second` hold
        // positions in net_.layers that must stay valid for all strides.
        std::vector<bool> drop(net_.layers.size(), false);
        std::vector<yunet_layer> fused;
        for (std::size_t s = 0; s < static_cast<std::size_t>(yunet_strides); ++s) {
            int source = -1, total = 0;
            std::array<std::size_t, yunet_outputs> second{}, first{};
            for (std::size_t o = 0; o < static_cast<std::size_t>(yunet_outputs); ++o) {
                second[o] = maker(net_.heads[s][o]);
                const yunet_layer& b = net_.layers[second[o]];
                first[o] = maker(b.input);
                const yunet_layer& a = net_.layers[first[o]];
                // The pair can be merged only if nothing happens between or after its convolutions
                // and no other layer reads the map between them, since that map disappears. A 3x3
                // over one channel has one group and so is not marked depthwise; with one channel
                // in and out its weights lie the same way.
                if (a.op != yunet_op::conv || a.size != 1 || a.depthwise || a.relu || b.op != yunet_op::conv ||
                    b.size != 3 || b.stride != 1 || b.relu || (!b.depthwise && b.in_channels != 1) ||
                    (source >= 0 && a.input != source) || readers_of(b.input) != 1)
                    foreign("heads of another shape");
                source = a.input;
                total += a.out_channels;
            }
            const int in_channels = net_.map_channels[static_cast<std::size_t>(source)];
            // Stride 1 and no ReLU are the defaults of yunet_layer, and both new layers keep them.
            yunet_layer pw, dw;
            pw.op = dw.op = yunet_op::conv;
            pw.input = source;
            pw.in_channels = in_channels;
            pw.out_channels = dw.in_channels = dw.out_channels = total;
            pw.size = 1;
            dw.size = 3;
            dw.depthwise = true;
            pw.weights.assign(static_cast<std::size_t>(in_channels * total), 0.0f);
            dw.weights.assign(static_cast<std::size_t>(9 * total), 0.0f);
            // The first channel of the current head within the fused map. With 1, 1, 4 and 10
            // channels the heads start at 0, 1, 2 and 6.
            int at = 0;
            for (std::size_t o = 0; o < static_cast<std::size_t>(yunet_outputs); ++o) {
                const yunet_layer& a = net_.layers[first[o]];
                const yunet_layer& b = net_.layers[second[o]];
                // Puts the heads' output channels side by side for each input channel. For bbox
                // (at = 2, 4 channels), input channel 3 and output channel 2 go from 3 * 4 + 2 =
                // 14 to 3 * 16 + 2 + 2 = 52.
                for (int ci = 0; ci < in_channels; ++ci)
                    for (int co = 0; co < a.out_channels; ++co)
                        pw.weights[static_cast<std::size_t>(ci * total + at + co)] =
                            a.weights[static_cast<std::size_t>(ci * a.out_channels + co)];
                // A tap is ky * 3 + kx, so 4 is the centre. For kps (at = 6, 10 channels), channel
                // 5 of the centre goes from 4 * 10 + 5 = 45 to 4 * 16 + 6 + 5 = 75.
                for (int tap = 0; tap < 9; ++tap)
                    for (int c = 0; c < a.out_channels; ++c)
                        dw.weights[static_cast<std::size_t>(tap * total + at + c)] =
                            b.weights[static_cast<std::size_t>(tap * a.out_channels + c)];
                // Appended in the same order as `at` advances, so each bias lands at its channel's
                // position.
                pw.bias.insert(pw.bias.end(), a.bias.begin(), a.bias.end());
                dw.bias.insert(dw.bias.end(), b.bias.begin(), b.bias.end());
                net_.head_channel[s][o] = at;
                at += a.out_channels;
                drop[first[o]] = drop[second[o]] = true;
            }
            const int stride = net_.map_stride[static_cast<std::size_t>(source)];
            pw.output = static_cast<int>(net_.map_channels.size());
            net_.map_channels.push_back(total);
            net_.map_stride.push_back(stride);
            dw.input = pw.output;
            dw.output = static_cast<int>(net_.map_channels.size());
            net_.map_channels.push_back(total);
            net_.map_stride.push_back(stride);
            // The four heads now name one map, and head_channel alone tells them apart. The loop
            // above has already used the old numbers, and the other strides still hold theirs.
            for (auto& head : net_.heads[s])
                head = dw.output;
            fused.push_back(std::move(pw));
            fused.push_back(std::move(dw));
        }
        std::vector<yunet_layer> kept;
        for (std::size_t i = 0; i < net_.layers.size(); ++i)
            if (!drop[i])
                kept.push_back(std::move(net_.layers[i]));
        // Each 1x1 stays directly before the 3x3 that alone reads it, which lets the runner's
        // chain_end join the two and keep the map between them in a ring of rows.
        for (auto& layer : fused)
            kept.push_back(std::move(layer));
        net_.layers = std::move(kept);
    }

    // How many layers read map `m`.
    int readers_of(int m) const
    {
        // Counts reads by layers already made, unlike readers, which counts names in the whole
        // graph. A layer without a finer map holds -1 there and never matches.
        int n = 0;
        for (const yunet_layer& layer : net_.layers)
            n += (layer.input == m) + (layer.finer == m);
        return n;
    }

    // A head on its way to the outputs: the map stays the same while the step goes up by one with
    // each node.
    struct view {
        int map;
        int step;  // 0 transposed, 1 reshaped, 2 through a sigmoid
    };

    // Held by reference, so the model must outlive the translation; the finished net owns copies
    // of its weights.
    const onnx_model& model_;
    std::map<std::string, int> readers_;
    // The current name of each map; a Relu replaces the name and keeps the number.
    std::map<std::string, int> maps_;
    // Output name of a Resize to the coarse map it enlarges, until its Add takes it.
    std::map<std::string, int> enlarged_;
    std::map<std::string, view> views_;
    yunet_net net_;
};

}  // namespace

// The model can go when this returns, as the net keeps no reference into it.
yunet_net parse_yunet(const std::string& bytes)
{
    const onnx_model model = parse_onnx_model(bytes);
    return translation(model).run();
}

yunet_net load_yunet(const std::string& path)
{
    // Every handler puts the path in front of the reason. The particular types must stand before
    // std::exception, their common base, or they would never be reached.
    try {
        return parse_yunet(read_model_bytes(path, max_model_bytes));
    } catch (const dlib::image_load_error& e) {
        throw std::runtime_error(path + ": " + e.info);
    } catch (const dlib::serialization_error& e) {
        // Keeps the first line only, so the message stays on one line. Without a line break, find
        // returns npos and substr keeps the whole text.
        throw std::runtime_error(path + ": " + e.info.substr(0, e.info.find('\n')));
    } catch (const std::bad_alloc&) {
        // Running out of memory is reported as damage to the file, whose declared sizes decide how
        // much is allocated.
        throw std::runtime_error(path + ": damaged ONNX model: impossible sizes");
    } catch (const std::exception& e) {
        throw std::runtime_error(path + ": " + e.what());
    }
}

}  // namespace velmar
