#include "level_resize.h"

#include <algorithm>
#include <cmath>

#include <omp.h>

#include <dlib/image_transforms/image_pyramid.h>
#include <dlib/image_transforms/interpolation.h>
#include <dlib/simd.h>

#include "work_split.h"

namespace velmar {

bool dlib_grey_resize_overruns(long in_width, long out_width)
{
    if (in_width <= 0 || out_width <= 0)
        return false;
    // The last of the four lanes, stepped as dlib steps it: started at
    // (-4 + 3) * scale and moved by 4 * scale per step, both in float.
    const double scale = (in_width - 1) / static_cast<double>(std::max(out_width - 1, 1L));
    const float step = static_cast<float>(4 * scale);
    float last_lane = static_cast<float>(-4 * scale + 3 * scale);
    for (long column = 0;; column += 4) {
        last_lane += step;
        // The loop ends once the lane's right neighbour leaves the input.
        if (static_cast<long>(last_lane) + 1 >= in_width)
            return false;
        if (column + 3 >= out_width)
            return true;
    }
}

namespace {

// Bilinear resize with each source position computed in double precision.
void resize_exact(const dlib::array2d<unsigned char>& in, dlib::array2d<unsigned char>& out)
{
    const double x_scale = (in.nc() - 1) / static_cast<double>(std::max(out.nc() - 1, 1L));
    const double y_scale = (in.nr() - 1) / static_cast<double>(std::max(out.nr() - 1, 1L));
    for (long r = 0; r < out.nr(); ++r) {
        const double y = r * y_scale;
        const long top = std::min(static_cast<long>(y), in.nr() - 1);
        const long bottom = std::min(top + 1, in.nr() - 1);
        const double down = y - top;
        for (long c = 0; c < out.nc(); ++c) {
            const double x = c * x_scale;
            const long left = std::min(static_cast<long>(x), in.nc() - 1);
            const long right = std::min(left + 1, in.nc() - 1);
            const double across = x - left;
            const double value = (1 - down) * ((1 - across) * in[top][left] + across * in[top][right]) +
                                 down * ((1 - across) * in[bottom][left] + across * in[bottom][right]);
            out[r][c] = static_cast<unsigned char>(std::min(255.0, std::max(0.0, value + 0.5)));
        }
    }
}

// Output rows [rows.begin, rows.end) of dlib's bilinear grey resize, with
// dlib's arithmetic step for step: the row position summed in double from the
// first row, four columns at a time in single precision while the last lane's
// right neighbour stays inside the input, the rest one at a time. Only for
// sizes where dlib's loop stays inside the rows.
void resize_rows_as_dlib(const dlib::array2d<unsigned char>& in, dlib::array2d<unsigned char>& out,
                         iteration_range rows)
{
    const double x_scale = (in.nc() - 1) / static_cast<double>(std::max(out.nc() - 1, 1L));
    const double y_scale = (in.nr() - 1) / static_cast<double>(std::max(out.nr() - 1, 1L));
    double y = -y_scale;
    for (long r = 0; r < rows.begin; ++r)
        y += y_scale;
    for (long r = rows.begin; r < rows.end; ++r) {
        y += y_scale;
        const long top = static_cast<long>(std::floor(y));
        const long bottom = std::min(top + 1, in.nr() - 1);
        const double tb_frac = y - top;
        const unsigned char* upper = &in[top][0];
        const unsigned char* lower = &in[bottom][0];
        unsigned char* row = &out[r][0];

        const double x = -4 * x_scale;
        const dlib::simd4f v_tb_frac = tb_frac;
        const dlib::simd4f v_inv_tb_frac = 1 - tb_frac;
        const dlib::simd4f v_step = 4 * x_scale;
        dlib::simd4f v_x(x, x + x_scale, x + 2 * x_scale, x + 3 * x_scale);
        long c = 0;
        for (;; c += 4) {
            v_x += v_step;
            const dlib::simd4i left = dlib::simd4i(v_x);
            const dlib::simd4f lr_frac = v_x - left;
            const dlib::simd4f inv_lr_frac = 1 - lr_frac;
            const dlib::simd4i right = left + 1;
            const dlib::simd4f tlf = v_inv_tb_frac * inv_lr_frac;
            const dlib::simd4f trf = v_inv_tb_frac * lr_frac;
            const dlib::simd4f blf = v_tb_frac * inv_lr_frac;
            const dlib::simd4f brf = v_tb_frac * lr_frac;
            dlib::int32 l[4], rt[4];
            left.store(l);
            right.store(rt);
            if (rt[3] >= in.nc())
                break;
            const dlib::simd4f tl(upper[l[0]], upper[l[1]], upper[l[2]], upper[l[3]]);
            const dlib::simd4f tr(upper[rt[0]], upper[rt[1]], upper[rt[2]], upper[rt[3]]);
            const dlib::simd4f bl(lower[l[0]], lower[l[1]], lower[l[2]], lower[l[3]]);
            const dlib::simd4f br(lower[rt[0]], lower[rt[1]], lower[rt[2]], lower[rt[3]]);
            const dlib::simd4f value = tlf * tl + trf * tr + blf * bl + brf * br;
            float v[4];
            value.store(v);
            for (int k = 0; k < 4; ++k)
                row[c + k] = static_cast<unsigned char>(v[k] + 0.5);
        }
        double xs = -x_scale + c * x_scale;
        for (; c < out.nc(); ++c) {
            xs += x_scale;
            const long left = static_cast<long>(std::floor(xs));
            const long right = std::min(left + 1, in.nc() - 1);
            const float lr_frac = xs - left;
            const float tl = upper[left], tr = upper[right], bl = lower[left], br = lower[right];
            const float value = (1 - tb_frac) * ((1 - lr_frac) * tl + lr_frac * tr) +
                                tb_frac * ((1 - lr_frac) * bl + lr_frac * br);
            dlib::assign_pixel(row[c], value);
        }
    }
}

// Output rows a member of the team resizes at the least; fewer and the
// team's start costs more than the rows.
constexpr long min_rows_per_member = 48;

}  // namespace

void resize_grey(const dlib::array2d<unsigned char>& in, dlib::array2d<unsigned char>& out)
{
    if (in.size() == 0 || out.size() == 0)
        return;
    if (dlib_grey_resize_overruns(in.nc(), out.nc())) {
        resize_exact(in, out);
        return;
    }
    const int team = static_cast<int>(
        std::clamp<long>(out.nr() / min_rows_per_member, 1, omp_get_max_threads()));
#pragma omp parallel num_threads(whole_team()) if (team > 1)
    {
        const int members = omp_get_num_threads();
        for (int m = omp_get_thread_num(); m < team; m += members)
            resize_rows_as_dlib(in, out, static_work_split(out.nr(), team, m));
    }
}

void pyramid_down6(const dlib::array2d<unsigned char>& in, dlib::array2d<unsigned char>& out)
{
    // The size dlib's pyramid_down<6> gives its output.
    out.set_size(static_cast<long>(5 * in.nr() / 6 + 0.5), static_cast<long>(5 * in.nc() / 6 + 0.5));
    resize_grey(in, out);
}

void pyramid_up2(const dlib::array2d<unsigned char>& in, dlib::array2d<unsigned char>& out)
{
    // The size dlib's pyramid_up gives its output: the input's rectangle
    // mapped up one level of pyramid_down<2>.
    const dlib::rectangle up = dlib::pyramid_down<2>().rect_up(dlib::get_rect(in));
    if (in.size() == 0 || up.is_empty()) {
        out.clear();
        return;
    }
    out.set_size(up.bottom() + 1, up.right() + 1);
    resize_grey(in, out);
}

void pyramid_up2(dlib::array2d<unsigned char>& image)
{
    dlib::array2d<unsigned char> up;
    pyramid_up2(image, up);
    dlib::swap(up, image);
}

}  // namespace velmar
