/*
 * Turns faces in a photo into descriptors in two steps: an aligned chip is cut from the image,
 * then the recognition net runs on that chip. Both models are loaded once, in the constructor, and
 * are only read afterwards through pointers to const. The landmarks file is read twice, first to
 * check its contents and then to build the predictor from the same stream. A face is aligned on
 * its own five points when it has them, else on the landmarks predicted from its box.
 */
#include "face_describer.h"

#include <cmath>
#include <istream>
#include <vector>

#include <dlib/image_transforms/interpolation.h>

#include "neural/bounded_model_stream.h"

namespace velmar {

namespace {

// The real model is about 9 MB.
constexpr std::size_t max_landmarks_bytes = 64u << 20;

[[noreturn]] void landmarks_damaged(const std::string& what)
{
    throw dlib::serialization_error("damaged model file: " + what);
}

// True for an empty matrix, so callers check the size before they rely on this.
bool finite(const dlib::matrix<float, 0, 1>& values)
{
    for (long i = 0; i < values.size(); ++i)
        if (!std::isfinite(values(i)))
            return false;
    return true;
}

// Reads the predictor's parts as dlib's deserialize does, and checks that
// dlib can run what they hold: every index within what it indexes, every
// number finite.
//   throws: dlib::serialization_error saying what is wrong.
void check_landmarks(std::istream& in)
{
    // The parts must be read in this order, the one in which dlib writes them, since each read
    // starts where the last one ended.
    int version = 0;
    dlib::deserialize(version, in);
    if (version != 1)
        throw dlib::serialization_error("not dlib's 5-point landmarks: another version of the predictor");
    dlib::matrix<float, 0, 1> initial_shape;
    std::vector<std::vector<dlib::impl::regression_tree>> forests;
    std::vector<std::vector<unsigned long>> anchor_idx;
    std::vector<std::vector<dlib::vector<float, 2>>> deltas;
    dlib::deserialize(initial_shape, in);
    dlib::deserialize(forests, in);
    dlib::deserialize(anchor_idx, in);
    dlib::deserialize(deltas, in);
    // The shape is a flat list of x, y pairs: 10 numbers make 5 points, so the anchors below may
    // run from 0 to 4.
    if (initial_shape.size() == 0 || initial_shape.size() % 2 != 0 || !finite(initial_shape))
        landmarks_damaged("the initial shape is not a list of points");
    const unsigned long points = static_cast<unsigned long>(initial_shape.size() / 2);
    // The loop below uses one level number to index all three lists, so they must be equally long
    // before it starts.
    if (forests.size() != anchor_idx.size() || forests.size() != deltas.size())
        landmarks_damaged("the cascade's levels do not fit together");
    for (std::size_t level = 0; level < forests.size(); ++level) {
        const std::size_t features = anchor_idx[level].size();
        if (deltas[level].size() != features)
            landmarks_damaged("a level's features do not fit together");
        for (const unsigned long anchor : anchor_idx[level])
            if (anchor >= points)
                landmarks_damaged("a feature's anchor is no point of the shape");
        for (const auto& delta : deltas[level])
            if (!std::isfinite(delta.x()) || !std::isfinite(delta.y()))
                landmarks_damaged("a feature's offset is not a finite number");
        for (const dlib::impl::regression_tree& tree : forests[level]) {
            // A tree is walked from its root by its splits' children down to
            // a leaf: the leaves must be one more than the splits, a power of 2.
            const std::size_t leaves = tree.leaf_values.size();
            // For example, 16 leaves need 15 splits and 16 & 15 is 0, while 12 leaves fail because
            // 12 & 11 is 8. A lone leaf without splits passes.
            if (leaves == 0 || (leaves & (leaves - 1)) != 0 || tree.splits.size() + 1 != leaves)
                landmarks_damaged("a regression tree's splits and leaves do not fit together");
            for (const dlib::impl::split_feature& split : tree.splits)
                if (split.idx1 >= features || split.idx2 >= features || !std::isfinite(split.thresh))
                    landmarks_damaged("a regression tree's split is no feature of its level");
            // A leaf is an offset added to the whole shape, so it needs exactly as many numbers as
            // the initial shape.
            for (const auto& leaf : tree.leaf_values)
                if (leaf.size() != initial_shape.size() || !finite(leaf))
                    landmarks_damaged("a regression tree's leaf is not a shape of finite numbers");
        }
    }
}

}  // namespace

dlib::shape_predictor load_landmarks(const std::string& path)
{
    // The checks run on the raw parts before dlib's own deserialize builds a predictor from them,
    // so the stream has to be cleared and rewound in between.
    return read_bounded_model(path, max_landmarks_bytes, [](std::istream& in) {
        check_landmarks(in);
        in.clear();
        in.seekg(0);
        dlib::shape_predictor predictor;
        dlib::deserialize(predictor, in);
        // Peeking finds the end only if the predictor took the last byte, so trailing data is
        // refused.
        if (in.peek() != std::char_traits<char>::eof())
            throw dlib::serialization_error("not dlib's 5-point landmarks: the file holds more than them");
        if (predictor.num_parts() != 5)
            throw dlib::serialization_error("not dlib's 5-point landmarks: the predictor has " +
                                            std::to_string(predictor.num_parts()) + " parts");
        // A cascade of no levels passes check_landmarks, its lists all having length zero, and is
        // caught here.
        if (predictor.num_features() == 0)
            throw dlib::serialization_error("damaged model file: the predictor is empty");
        return predictor;
    }, model_checks::lengths);
}

face_describer::face_describer(const std::string& folder)
    : landmarks_(std::make_shared<const dlib::shape_predictor>(
          load_landmarks(model_path(folder, landmarks_model_file)))),
      net_(std::make_shared<const descriptor_net>(
          load_descriptor_net(model_path(folder, descriptor_model_file))))
{
}

// Points are paired by index, so they must come in five_point_chip's order; a different order
// would fit a wrong similarity without an error.
dlib::chip_details five_point_chip_details(const std::vector<dlib::dpoint>& points)
{
    std::vector<dlib::dpoint> in_chip;
    for (const auto& [x, y] : five_point_chip)
        in_chip.emplace_back(x, y);
    return dlib::chip_details(in_chip, points, dlib::chip_dims(descriptor_chip_side, descriptor_chip_side));
}

dlib::matrix<dlib::rgb_pixel> face_describer::chip(const dlib::array2d<dlib::rgb_pixel>& image,
                                                   const face_to_describe& face) const
{
    // Any count other than five, not just none, falls back to the box.
    if (face.points.size() != five_point_chip.size())
        return chip(image, face.box);
    dlib::matrix<dlib::rgb_pixel> chip;
    dlib::extract_image_chip(image, five_point_chip_details(face.points), chip);
    return chip;
}

dlib::matrix<dlib::rgb_pixel> face_describer::chip(const dlib::array2d<dlib::rgb_pixel>& image,
                                                   const dlib::rectangle& box) const
{
    const dlib::full_object_detection shape = (*landmarks_)(image, box);
    dlib::matrix<dlib::rgb_pixel> chip;
    // dlib picks its alignment by the number of landmarks, which load_landmarks has fixed at 5.
    dlib::extract_image_chip(image, dlib::get_face_chip_details(shape, descriptor_chip_side, chip_padding),
                             chip);
    return chip;
}

std::vector<face_descriptor> face_describer::describe(const dlib::array2d<dlib::rgb_pixel>& image,
                                                      const std::vector<dlib::rectangle>& boxes,
                                                      descriptor_buffers& buffers,
                                                      const conv_kernels& kernels) const
{
    std::vector<face_descriptor> descriptors;
    descriptors.reserve(boxes.size());
    // Faces go one after another through the same buffers, and the result at index i belongs to
    // boxes[i]; no boxes give an empty list.
    for (const dlib::rectangle& box : boxes)
        descriptors.push_back(describe_chip(*net_, chip(image, box), kernels, &buffers));
    return descriptors;
}

std::vector<face_descriptor> face_describer::describe(const dlib::array2d<dlib::rgb_pixel>& image,
                                                      const std::vector<face_to_describe>& faces,
                                                      descriptor_buffers& buffers,
                                                      const conv_kernels& kernels) const
{
    std::vector<face_descriptor> descriptors;
    descriptors.reserve(faces.size());
    // The choice between points and box is made per face, so one call may mix both kinds.
    for (const face_to_describe& face : faces)
        descriptors.push_back(describe_chip(*net_, chip(image, face), kernels, &buffers));
    return descriptors;
}

}  // namespace velmar
