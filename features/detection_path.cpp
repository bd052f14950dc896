#include "detection_path.h"

namespace velmar {

void fhog_extractor::operator()(const dlib::array2d<unsigned char>& image, fhog_planes& planes,
                                int cell_size, int row_padding, int col_padding) const
{
    impl_extract_fhog_features(image, planes, cell_size, row_padding, col_padding);
    // A pyramid layer too small for features still has 31 (empty) planes, as dlib's
    // filter stage expects.
    if (planes.size() == 0)
        planes.resize(31);
}

}  // namespace velmar
