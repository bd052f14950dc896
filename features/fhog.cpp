/*
 * Turns a grayscale image into padded feature planes: layout and column weights are computed once,
 * then each block of feature rows is voted, normalised and written by extract_feature_rows. The
 * planes are sized before the parallel region because members write straight into them. Members
 * share the image, layout and weights read-only and write only their own scratch and plane rows,
 * so they need no locks.
 */
#include "fhog.h"

#include <algorithm>
#include <vector>

#include <omp.h>

#include <dlib/image_transforms/fhog.h>

#include "fhog_rows.h"
#include "work_split.h"

namespace velmar {

void init_hog(fhog_planes& planes, int feature_rows, int feature_cols, int row_padding,
              int col_padding)
{
    planes.resize(31);
    for (unsigned long p = 0; p < planes.size(); ++p) {
        planes[p].set_size(feature_rows + row_padding - 1, feature_cols + col_padding - 1);
        // The two margins add up to padding - 1 for odd and even paddings alike; row_padding 10
        // leaves 4 rows above and 5 below.
        dlib::rectangle interior = dlib::get_rect(planes[p]);
        interior.top() += (row_padding - 1) / 2;
        interior.left() += (col_padding - 1) / 2;
        interior.right() -= col_padding / 2;
        interior.bottom() -= row_padding / 2;
        dlib::zero_border_pixels(planes[p], interior);
    }
}

namespace {

// A member re-votes about two cell rows next to its block; blocks shorter
// than this many feature rows are not worth a member of their own.
constexpr long min_rows_per_member = 16;

}  // namespace

void impl_extract_fhog_features(const dlib::array2d<unsigned char>& image, fhog_planes& planes,
                                int cell_size, int row_padding, int col_padding)
{
    if (cell_size == 1) {
        dlib::impl_fhog::impl_extract_fhog_features_cell_size_1(image, planes, row_padding,
                                                                col_padding);
        return;
    }

    const fhog_layout layout = make_fhog_layout(image.nr(), image.nc(), cell_size);
    if (layout.feature_rows == 0 || layout.feature_cols == 0) {
        planes.clear();
        return;
    }
    init_hog(planes, static_cast<int>(layout.feature_rows), static_cast<int>(layout.feature_cols),
             row_padding, col_padding);
    // These must equal the top and left shifts in init_hog, or features would land in the zeroed
    // border.
    const int row_offset = (row_padding - 1) / 2;
    const int col_offset = (col_padding - 1) / 2;

    const column_weights cols = make_column_weights(layout);
    // 40 feature rows allow at most 2 members; under 16 the quotient is 0 and the clamp gives 1.
    const int team = static_cast<int>(std::clamp<long>(layout.feature_rows / min_rows_per_member,
                                                       1, omp_get_max_threads()));
    // Allocated here because an exception must not leave a parallel region.
    std::vector<member_scratch> scratch;
    for (int m = 0; m < team; ++m)
        scratch.push_back(make_member_scratch(layout));

#pragma omp parallel num_threads(whole_team()) if (team > 1)
    {
        // Should the runtime give fewer members than asked, each takes over
        // the blocks of the missing ones.
        const int members = omp_get_num_threads();
        // With team 4 but 2 threads, thread 0 runs blocks 0 and 2, thread 1 blocks 1 and 3.
        for (int m = omp_get_thread_num(); m < team; m += members)
            extract_feature_rows(image, layout, cols, scratch[m], planes, row_offset, col_offset,
                                 static_work_split(layout.feature_rows, team, m));
    }
}

}  // namespace velmar
