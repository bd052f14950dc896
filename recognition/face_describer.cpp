#include "face_describer.h"

#include <istream>

#include <dlib/image_transforms/interpolation.h>

#include "neural/bounded_model_stream.h"

namespace velmar {

namespace {

// The real model is about 9 MB.
constexpr std::size_t max_landmarks_bytes = 64u << 20;

}  // namespace

dlib::shape_predictor load_landmarks(const std::string& path)
{
    return read_bounded_model(path, max_landmarks_bytes, [](std::istream& in) {
        dlib::shape_predictor predictor;
        dlib::deserialize(predictor, in);
        if (in.peek() != std::char_traits<char>::eof())
            throw dlib::serialization_error("not dlib's 5-point landmarks: the file holds more than them");
        if (predictor.num_parts() != 5)
            throw dlib::serialization_error("not dlib's 5-point landmarks: the predictor has " +
                                            std::to_string(predictor.num_parts()) + " parts");
        if (predictor.num_features() == 0)
            throw dlib::serialization_error("damaged model file: the predictor is empty");
        return predictor;
    }, model_checks::none);
}

face_describer::face_describer(const std::string& folder)
    : landmarks_(std::make_shared<const dlib::shape_predictor>(
          load_landmarks(model_path(folder, landmarks_model_file)))),
      net_(std::make_shared<const descriptor_net>(
          load_descriptor_net(model_path(folder, descriptor_model_file))))
{
}

dlib::matrix<dlib::rgb_pixel> face_describer::chip(const dlib::array2d<dlib::rgb_pixel>& image,
                                                   const dlib::rectangle& box) const
{
    const dlib::full_object_detection shape = (*landmarks_)(image, box);
    dlib::matrix<dlib::rgb_pixel> chip;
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
    for (const dlib::rectangle& box : boxes)
        descriptors.push_back(describe_chip(*net_, chip(image, box), kernels, &buffers));
    return descriptors;
}

}  // namespace velmar
