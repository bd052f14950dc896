// The filter stage against dlib's apply_filters_to_fhog, bit for bit, for
// separable and full filters, both kernel builds, and any team size.
#include <cstring>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <dlib/image_processing/frontal_face_detector.h>
#include <dlib/rand.h>

#include "features/fhog.h"
#include "features/filter_stage.h"
#include "test_images.h"

using velmar::face_detector;

namespace {

using velmar::fhog_filterbank;
using velmar::fhog_planes;
using velmar::plane_filters;
using velmar_test::team_size_guard;

// A detector with a window of width x height pixels (cells of 8) whose
// weights are random (`rank` 0) or, plane by plane, a sum of `rank` outer
// products of random vectors.
face_detector random_detector(unsigned long width, unsigned long height, int rank, unsigned seed)
{
    // The scanner adds a one-cell border on each side of the window, so 80 x 64 pixels give
    // filters of 80 / 8 + 2 = 12 columns and 64 / 8 + 2 = 10 rows.
    face_detector::image_scanner_type scanner;
    scanner.set_detection_window_size(width, height);
    const long fw = scanner.get_fhog_window_width(), fh = scanner.get_fhog_window_height();
    dlib::rand rnd(seed);
    // dlib expects one element more than the scanner has dimensions; the extra last one holds the
    // detection threshold, not a filter weight.
    face_detector::feature_vector_type w(scanner.get_num_dimensions() + 1);
    // Uniform weights in [-0.01, 0.01). With a positive `rank` they are all replaced below, but
    // these draws still advance the generator, so removing them would change the low-rank filters
    // a seed gives.
    for (long i = 0; i < w.size(); ++i)
        w(i) = (rnd.get_random_double() - 0.5) * 0.02;
    if (rank > 0) {
        for (long p = 0; p < 31; ++p) {
            dlib::matrix<double> plane = dlib::zeros_matrix<double>(fh, fw);
            for (int k = 0; k < rank; ++k) {
                // A column times a row is a matrix of rank one, so the sum over k has rank `rank`
                // at most.
                dlib::matrix<double> u(fh, 1), v(1, fw);
                for (long i = 0; i < fh; ++i)
                    u(i) = rnd.get_random_gaussian() * 0.1;
                for (long i = 0; i < fw; ++i)
                    v(i) = rnd.get_random_gaussian() * 0.1;
                plane += u * v;
            }
            // Weights lie plane after plane, each row by row. With fh = 10 and fw = 12, plane 3
            // starts at 360, and i = 25 is its row 2, column 1.
            for (long i = 0; i < fh * fw; ++i)
                w(p * fh * fw + i) = plane(i / fw, i % fw);
        }
    }
    w(w.size() - 1) = 0;
    return face_detector(scanner, dlib::test_box_overlap(), w);
}

const fhog_filterbank& bank_of(const face_detector& d, unsigned k = 0)
{
    // The reference points into `d`, so the detector must outlive every use of the bank.
    return d.get_processed_w(k).get_detect_argument();
}

fhog_planes planes_of(long rows, long cols, int row_padding, int col_padding, unsigned seed)
{
    fhog_planes planes;
    velmar::impl_extract_fhog_features(velmar_test::random_image(rows, cols, seed), planes, 8,
                                       row_padding, col_padding);
    // With no planes at all, the callers' planes[0] would be out of range; 31 empty planes keep
    // the indexing valid and have zero rows and columns.
    if (planes.size() == 0)
        planes.resize(31);
    return planes;
}

::testing::AssertionResult same_saliency(const std::vector<float>& ours,
                                         const dlib::array2d<float>& ref)
{
    // Equal sizes make the indexing below valid: `ours` is row by row without gaps, so entry (r,
    // c) is at r * nc + c. Two empty images count as the same.
    if (ours.size() != ref.size())
        return ::testing::AssertionFailure() << ours.size() << " entries instead of " << ref.size();
    for (long r = 0; r < ref.nr(); ++r)
        for (long c = 0; c < ref.nc(); ++c)
            if (std::memcmp(&ours[r * ref.nc() + c], &ref[r][c], sizeof(float)) != 0)
                return ::testing::AssertionFailure()
                       << "entry (" << r << ", " << c << "): " << ours[r * ref.nc() + c]
                       << " vs " << ref[r][c];
    return ::testing::AssertionSuccess();
}

// `make` is a function so that a detector is built when its test runs, not when the cases are
// registered. `separable` is the form the filters are expected to take.
struct bank_case {
    const char* name;
    std::function<face_detector()> make;
    bool separable;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// `bank_case`.
void PrintTo(const bank_case& c, std::ostream* os) { *os << c.name; }

class FilterStage : public ::testing::TestWithParam<bank_case> {};

TEST_P(FilterStage, SaliencyBitForBitAsDlib)
{
    // Kept in a local for the whole test because `bank` below refers into it.
    const face_detector detector = GetParam().make();
    const auto& scanner = detector.get_scanner();
    const int fh = static_cast<int>(scanner.get_fhog_window_height());
    const int fw = static_cast<int>(scanner.get_fhog_window_width());
    for (unsigned k = 0; k < detector.num_detectors(); ++k) {
        const fhog_filterbank& bank = bank_of(detector, k);
        const plane_filters filters = velmar::make_plane_filters(bank);
        // Without this check a case could match dlib while running through the other form of
        // filter, leaving the intended one untested.
        ASSERT_EQ(filters.separable, GetParam().separable);
        // Widths of every remainder modulo 8 around the vector groups, and
        // planes smaller than the filter.
        for (long cols : {64L, 135L, 201L, 250L, 300L, 330L, 48L}) {
            // Seven widths by three heights make 21 images for each weight vector, and each is
            // scored with two kernel tables.
            for (long rows : {160L, 97L, 40L}) {
                SCOPED_TRACE("weights " + std::to_string(k) + ", image " + std::to_string(rows) +
                             "x" + std::to_string(cols));
                const fhog_planes planes =
                    planes_of(rows, cols, fh, fw, static_cast<unsigned>(rows * cols + k));
                // One dlib result serves both kernel builds, so each is held to dlib's bits and
                // not merely to the other build.
                dlib::array2d<float> ref;
                const dlib::rectangle area = dlib::impl::apply_filters_to_fhog(bank, planes, ref);
                EXPECT_EQ(velmar::scored_area(filters, planes[0].nr(), planes[0].nc()), area);
                for (const velmar::filter_kernels* kernels :
                     {&velmar::baseline_filter_kernels(), &velmar::best_filter_kernels()}) {
                    SCOPED_TRACE(kernels->name);
                    EXPECT_TRUE(same_saliency(velmar::saliency_image(filters, planes, *kernels), ref));
                }
            }
        }
    }
}

// The last argument turns the case name into the test's suffix, as in
// Banks/FilterStage.SaliencyBitForBitAsDlib/RankOne96x56; names must therefore be unique and made
// of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Banks, FilterStage,
    ::testing::Values(
        bank_case{"Frontal", [] { return dlib::get_frontal_face_detector(); }, true},
        bank_case{"RankTwo40x72", [] { return random_detector(40, 72, 2, 3); }, true},
        bank_case{"RankOne96x56", [] { return random_detector(96, 56, 1, 4); }, true},
        // Rows of 12 and columns of 10 taps, sizes with kernels of their own.
        bank_case{"RankThree80x64", [] { return random_detector(80, 64, 3, 7); }, true},
        bank_case{"FullRank64x112", [] { return random_detector(64, 112, 0, 5); }, false},
        bank_case{"FullRank48x40", [] { return random_detector(48, 40, 0, 6); }, false}),
    [](const ::testing::TestParamInfo<bank_case>& info) { return std::string(info.param.name); });

TEST(FilterStage, EmptyPlanesScoreNothing)
{
    // The temporary detector lives until the end of this statement, long enough for the bank to be
    // read.
    const plane_filters filters = velmar::make_plane_filters(bank_of(dlib::get_frontal_face_detector()));
    fhog_planes planes;
    planes.resize(31);
    EXPECT_TRUE(velmar::scored_area(filters, 0, 0).is_empty());
    // Ordinary scores are far above -1e30, so an empty list here means that no position was
    // scored, not that the threshold rejected some.
    const auto hits = velmar::find_filter_hits({filters}, {-1e30}, planes);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_TRUE(hits[0].empty());
}

bool same_hits(const std::vector<std::vector<velmar::filter_hit>>& a,
               const std::vector<std::vector<velmar::filter_hit>>& b)
{
    // Order matters: lists are compared by filter and then hit by hit, so the same hits in another
    // sequence count as different.
    if (a.size() != b.size())
        return false;
    for (unsigned long k = 0; k < a.size(); ++k) {
        if (a[k].size() != b[k].size())
            return false;
        for (unsigned long i = 0; i < a[k].size(); ++i)
            if (a[k][i].row != b[k][i].row || a[k][i].col != b[k][i].col ||
                std::memcmp(&a[k][i].score, &b[k][i].score, sizeof(float)) != 0)
                return false;
    }
    return true;
}

TEST(FilterStage, HitsAreDlibsSaliencyScanAndTheSameForEveryTeam)
{
    // Both detectors are named locals because `banks` stores pointers into them.
    const face_detector frontal = dlib::get_frontal_face_detector();
    const face_detector full = random_detector(64, 112, 0, 7);
    std::vector<const fhog_filterbank*> banks;
    for (unsigned k = 0; k < frontal.num_detectors(); ++k)
        banks.push_back(&bank_of(frontal, k));
    // The full-rank bank comes last, and `filters`, `thresholds` and `expected` follow the same
    // order, so one index means the same bank in all of them.
    banks.push_back(&bank_of(full));
    std::vector<plane_filters> filters;
    for (const auto* b : banks)
        filters.push_back(velmar::make_plane_filters(*b));

    // The padding is the full-rank window's size in cells: 112 / 8 + 2 = 16 rows and 64 / 8 + 2 =
    // 10 columns.
    const fhog_planes planes = planes_of(300, 420, 16, 10, 8);
    // Thresholds that keep a part of every saliency image: its median.
    std::vector<double> thresholds;
    std::vector<std::vector<velmar::filter_hit>> expected;
    for (const auto* b : banks) {
        dlib::array2d<float> sal;
        const dlib::rectangle area = dlib::impl::apply_filters_to_fhog(*b, planes, sal);
        std::vector<float> values;
        for (long r = area.top(); r <= area.bottom(); ++r)
            for (long c = area.left(); c <= area.right(); ++c)
                values.push_back(sal[r][c]);
        // This reorders `values`, so the expected hits are read from `sal` again. Of 101 distinct
        // scores, index 50 is the median and 51 pass, as the test below is >= and a float converts
        // to double exactly.
        std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
        thresholds.push_back(values[values.size() / 2]);
        expected.emplace_back();
        for (long r = area.top(); r <= area.bottom(); ++r)
            for (long c = area.left(); c <= area.right(); ++c)
                if (sal[r][c] >= thresholds.back())
                    expected.back().push_back({r, c, sal[r][c]});
        // Keeps the comparison from passing on lists that are empty or nearly so.
        ASSERT_GT(expected.back().size(), 10u);
    }
    for (int team : {1, 2, 3, 7}) {
        // The guard restores the previous team size at the end of each round, even when an
        // expectation fails. The expected hits were computed once, without velmar's code, so
        // neither content nor order may depend on how the work is divided.
        team_size_guard guard(team);
        EXPECT_TRUE(same_hits(velmar::find_filter_hits(filters, thresholds, planes), expected))
            << "team of " << team;
    }
}

}  // namespace
