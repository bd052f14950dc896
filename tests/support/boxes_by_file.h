#ifndef VELMAR_TESTS_BOXES_BY_FILE_H
#define VELMAR_TESTS_BOXES_BY_FILE_H

#include <map>
#include <string>
#include <vector>

#include <dlib/data_io.h>
#include <dlib/geometry/rectangle.h>

// ensures: returns the boxes of each image of the XML dataset at `path`, by
//          file name, as dlib's reader reads them.
inline std::map<std::string, std::vector<dlib::rectangle>> boxes_by_file(const std::string& path)
{
    dlib::image_dataset_metadata::dataset data;
    dlib::image_dataset_metadata::load_image_dataset_metadata(data, path);
    std::map<std::string, std::vector<dlib::rectangle>> boxes;
    for (const auto& image : data.images) {
        auto& list = boxes[image.filename];
        for (const auto& box : image.boxes)
            list.push_back(box.rect);
    }
    return boxes;
}

#endif
