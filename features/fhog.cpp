#include "fhog.h"

#include <algorithm>
#include <vector>

#include <omp.h>

#include <dlib/image_transforms/fhog.h>

#include "fhog_passes.h"

namespace velmar {

void init_hog(fhog_planes& planes, int feature_rows, int feature_cols, int row_padding,
              int col_padding)
{
    planes.resize(31);
    for (unsigned long p = 0; p < planes.size(); ++p) {
        planes[p].set_size(feature_rows + row_padding - 1, feature_cols + col_padding - 1);
        dlib::rectangle interior = dlib::get_rect(planes[p]);
        interior.top() += (row_padding - 1) / 2;
        interior.left() += (col_padding - 1) / 2;
        interior.right() -= col_padding / 2;
        interior.bottom() -= row_padding / 2;
        dlib::zero_border_pixels(planes[p], interior);
    }
}

namespace {

// The static split of `iterations` for the calling member of the current team.
iteration_range my_iterations(long iterations)
{
    return static_work_split(iterations, omp_get_num_threads(), omp_get_thread_num());
}

}  // namespace

void impl_extract_fhog_features(const dlib::array2d<unsigned char>& image, fhog_planes& planes,
                                int cell_size, int row_padding, int col_padding)
{
    if (cell_size == 1) {
        dlib::impl_fhog::impl_extract_fhog_features_cell_size_1(image, planes, row_padding,
                                                                col_padding);
        return;
    }

    const orientation_bins bins = make_orientation_bins();

    const long cell_rows = static_cast<long>(static_cast<double>(image.nr()) / cell_size + 0.5);
    const long cell_cols = static_cast<long>(static_cast<double>(image.nc()) / cell_size + 0.5);
    if (cell_rows == 0 || cell_cols == 0) {
        planes.clear();
        return;
    }

    cell_histogram_grid hist(cell_rows + 2, cell_cols + 2);
#pragma omp parallel
    clear_histogram_rows(hist, my_iterations(hist.nr()));

    dlib::array2d<float> energy(cell_rows, cell_cols);
    dlib::assign_all_pixels(energy, 0);

    const long feature_rows = std::max(cell_rows - 2, 0L);
    const long feature_cols = std::max(cell_cols - 2, 0L);
    if (feature_rows == 0 || feature_cols == 0) {
        planes.clear();
        return;
    }
    init_hog(planes, static_cast<int>(feature_rows), static_cast<int>(feature_cols),
             row_padding, col_padding);

    const long vote_row_end = std::min(cell_rows * cell_size, image.nr()) - 1;
    const long vote_col_end = std::min(cell_cols * cell_size, image.nc()) - 1;

    // Neighbouring members of the team vote into the same histogram rows. Each
    // row is updated in place only by the first member voting into it; later
    // members add their votes for it into private rows, which are added into
    // the histogram in member order after the join.
    const long team = omp_get_max_threads();
    const std::vector<member_vote_plan> plan = plan_votes(vote_row_end, cell_size, team);
    std::vector<float> private_rows(private_row_count(plan) * hist.nc() * 18, 0.0f);
#pragma omp parallel
    {
        // Should the runtime give a team of another size than planned, the
        // members share out the planned members' work.
        const long members = omp_get_num_threads();
        for (long m = omp_get_thread_num(); m < team; m += members) {
            vote_destination dest;
            dest.hist = &hist;
            dest.private_rows = private_rows.data() + plan[m].offset * hist.nc() * 18;
            dest.private_begin = plan[m].private_rows.begin;
            dest.private_end = plan[m].private_rows.end;
            vote_gradient_rows(image, cell_size, vote_col_end, bins, plan[m].iterations, dest);
        }
    }
    merge_private_rows(plan, private_rows.data(), hist);

#pragma omp parallel
    compute_cell_energy_rows(hist, energy, my_iterations(cell_rows));

    const int row_offset = (row_padding - 1) / 2;
    const int col_offset = (col_padding - 1) / 2;
#pragma omp parallel
    compute_feature_rows(hist, energy, planes, row_offset, col_offset,
                         my_iterations(feature_rows));
}

}  // namespace velmar
