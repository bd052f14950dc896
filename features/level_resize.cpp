#include "level_resize.h"

#include <algorithm>
#include <cmath>

#include <dlib/image_transforms/image_pyramid.h>
#include <dlib/image_transforms/interpolation.h>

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

}  // namespace

void resize_grey(const dlib::array2d<unsigned char>& in, dlib::array2d<unsigned char>& out)
{
    if (in.size() == 0 || out.size() == 0)
        return;
    if (dlib_grey_resize_overruns(in.nc(), out.nc()))
        resize_exact(in, out);
    else
        dlib::resize_image(in, out);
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
