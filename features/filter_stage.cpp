/*
 * Turns a detector's weight vectors into row and column taps or full 2-D taps and runs them over a
 * layer's feature planes. make_plane_filters settles the form once per filter, and the scoring
 * follows that choice. saliency_image, which returns the whole score image, and find_filter_hits,
 * which keeps only positions reaching a threshold, both take their bounds from scored_area and
 * their scores from saliency_rows. find_filter_hits scores blocks of rows in parallel into
 * per-thread buffers, then joins the hits in block order.
 */
#include "filter_stage.h"

#include <algorithm>

#include <omp.h>

#include "work_split.h"

namespace velmar {

plane_filters make_plane_filters(const fhog_filterbank& bank)
{
    plane_filters f;
    if (bank.filters.empty())
        return f;
    f.height = bank.filters[0].nr();
    f.width = bank.filters[0].nc();
    const double separable_limit =
        bank.filters.size() * std::min(f.height, f.width) / 3.0;
    // With 31 filters of 10 x 10 cells the limit is 103.33, so 103 terms stay separable and 104 do
    // not; a count equal to the limit is still separable.
    f.separable = !(bank.num_separable_filters() > separable_limit);
    if (f.separable) {
        for (unsigned long p = 0; p < bank.row_filters.size(); ++p) {
            for (unsigned long j = 0; j < bank.row_filters[p].size(); ++j) {
                plane_filters::term t;
                t.plane = static_cast<int>(p);
                const auto& row = bank.row_filters[p][j];
                const auto& column = bank.col_filters[p][j];
                t.row.assign(&row(0), &row(0) + row.size());
                t.column.assign(&column(0), &column(0) + column.size());
                f.terms.push_back(std::move(t));
            }
        }
    } else {
        for (const auto& filter : bank.filters) {
            // Row-major, because the full kernel reads tap (m, n) at m * width + n.
            std::vector<float> taps(f.height * f.width);
            for (long m = 0; m < f.height; ++m)
                for (long n = 0; n < f.width; ++n)
                    taps[m * f.width + n] = filter(m, n);
            f.full.push_back(std::move(taps));
        }
    }
    return f;
}

namespace {

// The output rows and columns dlib's filter routines compute for a filter of
// the given size: [first_row, last_row) x [first_col, last_col).
struct filter_span {
    long first_row, last_row, first_col, last_col;
};

filter_span span_of(long height, long width, long plane_rows, long plane_cols)
{
    // Height 10 over 40 rows gives rows [5, 36): row 5 reads input rows 0 to 9 and row 35 reads 30
    // to 39, so no read leaves the plane. A plane of 8 rows gives [5, 4), which scored_area
    // returns as an empty rectangle.
    return {height / 2, plane_rows - (height - 1) / 2, width / 2, plane_cols - (width - 1) / 2};
}

bool scores_anything(const plane_filters& f, long plane_rows, long plane_cols)
{
    if (plane_rows == 0 || plane_cols == 0 || f.height == 0 || f.width == 0)
        return false;
    // A filter without terms must be left out: saliency_rows would write nothing for it, and a
    // reused buffer would still hold another block's scores.
    return f.separable ? !f.terms.empty() : !f.full.empty();
}

// Saliency rows [rows.begin, rows.end) of `f` into out (row r at
// out + (r - rows.begin) * plane_cols), the rows lying within the span.
void saliency_rows(const plane_filters& f, const fhog_planes& planes, iteration_range rows,
                   float* out, std::vector<float>& scratch, const filter_kernels& kernels)
{
    const long plane_rows = planes[0].nr(), plane_cols = planes[0].nc();
    const filter_span s = span_of(f.height, f.width, plane_rows, plane_cols);
    std::vector<const float*> inputs(f.height);
    if (f.separable) {
        // The row filter over the input rows the block's column filters read.
        const long first_input = rows.begin - s.first_row;
        // Neighbouring output rows share all but one of their input rows: 8 output rows of a
        // filter 10 cells high need 17.
        const long inputs_needed = rows.end - rows.begin + f.height - 1;
        scratch.resize(inputs_needed * plane_cols);
        // The first term overwrites, so out need not be cleared between blocks.
        bool add = false;
        for (const auto& t : f.terms) {
            const dlib::array2d<float>& plane = planes[t.plane];
            for (long i = 0; i < inputs_needed; ++i)
                kernels.row(&plane[first_input + i][0], s.first_col, s.last_col, t.row.data(),
                            f.width, scratch.data() + i * plane_cols);
            for (long r = rows.begin; r < rows.end; ++r) {
                // Moves the window down one filtered row per output row; entry 0 is input row r -
                // first_row.
                for (long m = 0; m < f.height; ++m)
                    inputs[m] = scratch.data() + (r - rows.begin + m) * plane_cols;
                kernels.column(inputs.data(), s.first_col, s.last_col, t.column.data(), f.height,
                               out + (r - rows.begin) * plane_cols, add);
            }
            add = true;
        }
    } else {
        for (unsigned long p = 0; p < f.full.size(); ++p) {
            for (long r = rows.begin; r < rows.end; ++r) {
                for (long m = 0; m < f.height; ++m)
                    inputs[m] = &planes[p][r - s.first_row + m][0];
                kernels.full(inputs.data(), s.first_col, s.last_col, f.full[p].data(), f.height,
                             f.width, out + (r - rows.begin) * plane_cols, p > 0);
            }
        }
    }
}

}  // namespace

dlib::rectangle scored_area(const plane_filters& f, long plane_rows, long plane_cols)
{
    if (!scores_anything(f, plane_rows, plane_cols))
        return dlib::rectangle();
    const filter_span s = span_of(f.height, f.width, plane_rows, plane_cols);
    // dlib rectangles include their right and bottom edges, hence the - 1; saliency_image adds it
    // back for its half-open row range.
    return dlib::rectangle(s.first_col, s.first_row, s.last_col - 1, s.last_row - 1);
}

std::vector<float> saliency_image(const plane_filters& f, const fhog_planes& planes,
                                  const filter_kernels& kernels)
{
    const long plane_rows = planes[0].nr(), plane_cols = planes[0].nc();
    std::vector<float> out(plane_rows * plane_cols, 0.0f);
    const dlib::rectangle area = scored_area(f, plane_rows, plane_cols);
    if (area.is_empty())
        return out;
    std::vector<float> scratch;
    // saliency_rows puts its first row at the pointer it is given, so the pointer is moved down to
    // the area's top row.
    saliency_rows(f, planes, {area.top(), area.bottom() + 1}, out.data() + area.top() * plane_cols,
                  scratch, kernels);
    return out;
}

std::vector<std::vector<filter_hit>> find_filter_hits(const std::vector<plane_filters>& filters,
                                                      const std::vector<double>& thresholds,
                                                      const fhog_planes& planes,
                                                      const filter_kernels& kernels)
{
    const long plane_rows = planes[0].nr(), plane_cols = planes[0].nc();
    const int team = omp_get_max_threads();

    // Tasks: row blocks of every filter's scored area, each filter cut into
    // enough blocks that the team has at least two tasks per member.
    struct task {
        unsigned long filter;
        iteration_range rows;
    };
    std::vector<task> tasks;
    // Rounded up: a team of 8 with 5 filters gives (16 + 4) / 5 = 4 blocks each, 20 tasks if every
    // block gets rows. The inner max keeps an empty filter list from dividing by zero.
    const long blocks_per_filter =
        std::max(1L, (2L * team + static_cast<long>(filters.size()) - 1) /
                         std::max(1L, static_cast<long>(filters.size())));
    long largest_block = 0, tallest_filter = 0;
    for (unsigned long k = 0; k < filters.size(); ++k) {
        const dlib::rectangle area = scored_area(filters[k], plane_rows, plane_cols);
        if (area.is_empty())
            continue;
        const long rows = area.height();
        const long blocks = std::min(blocks_per_filter, rows);
        for (long b = 0; b < blocks; ++b) {
            iteration_range r = static_work_split(rows, blocks, b);
            r.begin += area.top();
            r.end += area.top();
            // Rounding the block size up can use up the rows early, which leaves the last blocks
            // empty.
            if (r.empty())
                continue;
            tasks.push_back({k, r});
            largest_block = std::max(largest_block, r.end - r.begin);
        }
        tallest_filter = std::max(tallest_filter, filters[k].height);
    }

    // Costliest tasks first, so that the last ones to finish are short.
    auto cost = [&](const task& t) {
        // For 10 x 10 cells, 60 terms cost 60 * 20 = 1200 a row against 3100 for the full form.
        const plane_filters& f = filters[t.filter];
        const long per_row = f.separable ? static_cast<long>(f.terms.size()) * (f.width + f.height)
                                         : 31 * f.width * f.height;
        return per_row * (t.rows.end - t.rows.begin);
    };
    // Only indices are sorted; tasks keeps its filter-then-row order, which the merge at the end
    // relies on.
    std::vector<unsigned long> order(tasks.size());
    for (unsigned long i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](unsigned long a, unsigned long b) {
        return cost(tasks[a]) > cost(tasks[b]);
    });

    std::vector<std::vector<filter_hit>> task_hits(tasks.size());
    // No more threads than tasks; with no tasks this is 0, so the buffer counts and num_threads
    // use at least 1.
    const int members = static_cast<int>(std::min<std::size_t>(team, tasks.size()));
    // Every buffer is made before the team starts, so no allocation can fail in it.
    std::vector<std::vector<float>> saliency(std::max(members, 1));
    std::vector<std::vector<float>> scratch(std::max(members, 1));
    for (int m = 0; m < members; ++m) {
        saliency[m].resize(largest_block * plane_cols);
        // A block needs at most largest_block + tallest_filter - 1 filtered rows, so the resize in
        // saliency_rows stays within this capacity.
        scratch[m].reserve((largest_block + tallest_filter) * plane_cols);
    }

#pragma omp parallel for schedule(dynamic) num_threads(std::max(members, 1)) if (members > 1)
    for (long n = 0; n < static_cast<long>(order.size()); ++n) {
        const unsigned long i = order[n];
        // Picks this thread's own buffers; the tasks one thread runs follow each other, so they
        // can share them.
        const int m = omp_get_thread_num();
        const task& t = tasks[i];
        const plane_filters& f = filters[t.filter];
        saliency_rows(f, planes, t.rows, saliency[m].data(), scratch[m], kernels);
        const filter_span s = span_of(f.height, f.width, plane_rows, plane_cols);
        const double threshold = thresholds[t.filter];
        for (long r = t.rows.begin; r < t.rows.end; ++r) {
            const float* row = saliency[m].data() + (r - t.rows.begin) * plane_cols;
            for (long c = s.first_col; c < s.last_col; ++c)
                if (row[c] >= threshold)
                    task_hits[i].push_back({r, c, row[c]});
        }
    }

    // tasks runs filter by filter with rows rising, and each block's hits are row-major, so
    // appending in this order gives the same lists whichever thread finished first.
    std::vector<std::vector<filter_hit>> hits(filters.size());
    for (unsigned long i = 0; i < tasks.size(); ++i) {
        auto& to = hits[tasks[i].filter];
        to.insert(to.end(), task_hits[i].begin(), task_hits[i].end());
    }
    return hits;
}

}  // namespace velmar
