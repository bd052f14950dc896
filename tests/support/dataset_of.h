#ifndef VELMAR_TESTS_DATASET_OF_H
#define VELMAR_TESTS_DATASET_OF_H

#include <string>
#include <utility>
#include <vector>

#include <dlib/geometry/rectangle.h>

#include "dataset/xml_dataset.h"

// ensures: returns the XML dataset of `images` (each a file name and its
//          boxes, in order) as velmar-find writes it.
inline std::string dataset_of(
    const std::vector<std::pair<std::string, std::vector<dlib::rectangle>>>& images)
{
    std::string text = velmar::dataset_header();
    for (const auto& [file, boxes] : images)
        text += velmar::image_lines(file, boxes);
    return text + velmar::dataset_footer();
}

#endif
