#ifndef VELMAR_TOOLS_BOX_OFFSET_H
#define VELMAR_TOOLS_BOX_OFFSET_H

#include <array>
#include <vector>

#include <dlib/geometry/rectangle.h>

// Where a hit's box lies on a labelled face, for telling a box placed by
// another convention (shifted or scaled, but on the face) from a box beside
// the face.

namespace velmar {

struct box_offset {
    double overlap = 0;  // what dlib's test_box_overlap holds against 0.5: the
                         // intersection over the box enclosing both
    double right = 0;    // the box's centre right of the face's, in face widths
    double down = 0;     // the box's centre below the face's, in face widths
    double scale = 0;    // the box's width over the face's
};

// ensures: the offset of `box` against the non-empty `face`.
box_offset offset_against(const dlib::rectangle& face, const dlib::rectangle& box);

// The first quartile, the median and the third quartile of `values` (each
// the value at rank floor(q * (n - 1)) of the sorted values).
//   requires: values is not empty
std::array<double, 3> quartiles(std::vector<double> values);

}  // namespace velmar

#endif
