// The YuNet face detector (face_detection_yunet_2023mar.onnx) as a list of
// layers for our own runner (neural/yunet_run.h), read from its ONNX file.
//
// The file's graph is turned into layers node by node: a convolution (dense,
// or depthwise: as many groups as channels; 1x1 or 3x3; stride 1 or 2;
// padding 0 or 1) with the ReLU that may follow it, a 2x2 max pool of stride
// 2, and a nearest-neighbour 2x enlargement whose result is added to a finer
// map. The heads' outputs (cls, obj, bbox, kps at each stride) are the maps
// that the file transposes to channels-last, reshapes and, for cls and obj,
// passes through a sigmoid. A graph with any other operator, attribute or
// shape is not this net and is refused.
#ifndef VELMAR_NEURAL_YUNET_NET_H
#define VELMAR_NEURAL_YUNET_NET_H

#include <array>
#include <string>
#include <vector>

namespace velmar {

// The file's name in the models folder.
inline const char* const yunet_model_file = "face_detection_yunet_2023mar.onnx";

enum class yunet_op { conv, max_pool, upsample_add };

struct yunet_layer {
    yunet_op op = yunet_op::conv;
    int input = 0;    // map read
    int finer = -1;   // upsample_add: the map of twice the size added
    int output = 0;   // map written
    // conv
    int in_channels = 0;
    int out_channels = 0;
    int size = 1;     // 1 or 3
    int stride = 1;   // 1 or 2
    bool depthwise = false;  // one group per channel (in == out channels)
    bool relu = false;
    // Dense: weights[((ky * size + kx) * in_channels + ci) * out_channels + co];
    // depthwise: weights[(ky * size + kx) * out_channels + c].
    std::vector<float> weights;
    std::vector<float> bias;
};

// The four outputs of one stride's head.
enum class yunet_output { cls, obj, bbox, kps };
constexpr int yunet_outputs = 4;
constexpr int yunet_strides = 3;
constexpr std::array<int, yunet_strides> yunet_stride_sizes = {8, 16, 32};
constexpr std::array<int, yunet_outputs> yunet_output_channels = {1, 1, 4, 10};

struct yunet_net {
    std::vector<yunet_layer> layers;  // in the order they run
    // Each map's channels and its stride against the input (1 for the input).
    std::vector<int> map_channels;
    std::vector<int> map_stride;
    // heads[s][o]: the map holding output o at stride yunet_stride_sizes[s]
    // from its channel head_channel[s][o] on, before the sigmoid of cls and
    // obj. The four heads of a stride read the same map: their 1x1
    // convolutions run as one (1 + 1 + 4 + 10 = 16 output channels), and
    // their 3x3 ones as one depthwise convolution over those 16.
    std::array<std::array<int, yunet_outputs>, yunet_strides> heads{};
    std::array<std::array<int, yunet_outputs>, yunet_strides> head_channel{};
    // The layer after which each map is read no more (-1: never read).
    std::vector<int> last_use;
};

// ensures: returns the net in the ONNX file `bytes` (see above).
//   throws: std::runtime_error, one line: "not an ONNX model: ...", "damaged
//           ONNX model: ..." or "not the YuNet face detector: ..." (another
//           network, another opset, a weight that is not finite).
yunet_net parse_yunet(const std::string& bytes);

// ensures: returns the net in the file at `path` (a regular file of at most
//          4 MiB).
//   throws: std::runtime_error "PATH: REASON", one line, for a file that is
//           missing, unreadable, or refused by parse_yunet.
yunet_net load_yunet(const std::string& path);

}  // namespace velmar

#endif
