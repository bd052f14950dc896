/*
 * Measures a box's placement in units of the face's width, so faces of different sizes compare,
 * and picks quartiles from a list.
 */
#include "box_offset.h"

#include <algorithm>
#include <stdexcept>

#include <dlib/image_processing/box_overlap_testing.h>

namespace velmar {

box_offset offset_against(const dlib::rectangle& face, const dlib::rectangle& box)
{
    const double width = face.width();
    const dlib::dpoint shift = dlib::dcenter(box) - dlib::dcenter(face);
    // Down is also divided by width: 20 pixels lower on an 80-wide face gives 0.25.
    return {dlib::box_intersection_over_union(face, box),
            shift.x() / width, shift.y() / width, box.width() / width};
}

std::array<double, 3> quartiles(std::vector<double> values)
{
    // On an empty list, size() - 1 below would wrap to a huge index.
    if (values.empty())
        throw std::invalid_argument("quartiles of no values");
    std::sort(values.begin(), values.end());
    // The cast truncates: four values give ranks 0.75, 1.5 and 2.25, so elements 0, 1 and 2.
    const auto at = [&](double q) { return values[static_cast<std::size_t>(q * (values.size() - 1))]; };
    return {at(0.25), at(0.5), at(0.75)};
}

}  // namespace velmar
