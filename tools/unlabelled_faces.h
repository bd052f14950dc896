#ifndef VELMAR_TOOLS_UNLABELLED_FACES_H
#define VELMAR_TOOLS_UNLABELLED_FACES_H

#include <string>
#include <vector>

#include <dlib/data_io/image_dataset_metadata.h>
#include <dlib/geometry/rectangle.h>

// Faces a dataset does not label (turned or small faces in photos labelled
// for frontal faces), found by another detector, so a trainer can ignore
// them rather than learn them as background.

namespace velmar {

// The label of the ignore boxes add_unlabelled_faces adds.
constexpr const char* unlabelled_face_label = "unlabelled";

// Adds to `image` an ignore box labelled unlabelled_face_label for each of
// `hits` whose intersection over union with every box `image` already holds
// is at most `max_overlap`.
//   ensures: returns the number of boxes added; the boxes `image` held are
//            kept, in order, before the new ones.
unsigned long add_unlabelled_faces(dlib::image_dataset_metadata::image& image,
                                   const std::vector<dlib::rectangle>& hits,
                                   double max_overlap = 0.3);

}  // namespace velmar

#endif
