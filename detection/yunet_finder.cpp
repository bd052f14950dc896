/*
 * Searches a photo with the YuNet net and returns square faces in the photo's pixels.
 * find_yunet_faces picks a scale, feeds the net resized and padded rows through a callback,
 * decodes the raw outputs, drops overlapping boxes and maps the rest back to the photo;
 * find_faces_yunet then squares each box with as_face. The raw outputs live in the caller's
 * buffers, so one set of buffers serves one search at a time.
 */
#include "yunet_finder.h"

#include <algorithm>
#include <cmath>

#include <omp.h>

#include "bilinear_rows.h"
#include "neural/face_net_run.h"

namespace velmar {

std::vector<yunet_face> decode_yunet(const yunet_raw& raw, float threshold)
{
    std::vector<yunet_face> faces;
    for (int s = 0; s < yunet_strides; ++s) {
        const auto si = static_cast<std::size_t>(s);
        const double stride = yunet_stride_sizes[si];
        const auto& cls = raw.values[si][static_cast<std::size_t>(yunet_output::cls)];
        const auto& obj = raw.values[si][static_cast<std::size_t>(yunet_output::obj)];
        const auto& bbox = raw.values[si][static_cast<std::size_t>(yunet_output::bbox)];
        const auto& kps = raw.values[si][static_cast<std::size_t>(yunet_output::kps)];
        for (long r = 0; r < raw.rows[si]; ++r)
            for (long c = 0; c < raw.cols[si]; ++c) {
                // Cells lie row by row in flat arrays: one cls and one obj value per cell, four
                // box values and ten point values (five x, y pairs).
                const auto cell = static_cast<std::size_t>(r * raw.cols[si] + c);
                // Clamping keeps the product within 0..1 for the root: 0.9 and 0.4 give sqrt(0.36)
                // = 0.6, below the default threshold.
                const float score =
                    std::sqrt(std::clamp(cls[cell], 0.0f, 1.0f) * std::clamp(obj[cell], 0.0f, 1.0f));
                // Negated rather than written as score < threshold, so that a NaN score is skipped
                // too.
                if (!(score >= threshold))
                    continue;
                const float* b = &bbox[cell * 4];
                const float* k = &kps[cell * 10];
                // Offsets count in cells: with stride 8, column 10 and offset 0.5 the centre is at
                // x = 84.
                const double cx = (c + b[0]) * stride, cy = (r + b[1]) * stride;
                // The cap at 20 keeps the exponential finite, whatever large value the net gives.
                const double w = std::exp(std::min(b[2], 20.0f)) * stride;
                const double h = std::exp(std::min(b[3], 20.0f)) * stride;
                yunet_face f;
                f.box = dlib::drectangle(cx - w / 2, cy - h / 2, cx + w / 2, cy + h / 2);
                f.score = score;
                for (int p = 0; p < 5; ++p)
                    f.points[static_cast<std::size_t>(p)] =
                        dlib::dpoint((c + k[2 * p]) * stride, (r + k[2 * p + 1]) * stride);
                faces.push_back(f);
            }
    }
    return faces;
}

namespace {

double overlap_of(const dlib::drectangle& a, const dlib::drectangle& b)
{
    const double w = std::min(a.right(), b.right()) - std::max(a.left(), b.left());
    const double h = std::min(a.bottom(), b.bottom()) - std::max(a.top(), b.top());
    // Needed before multiplying: boxes apart on both axes have two negative extents, whose product
    // would look like a real overlap.
    if (w <= 0 || h <= 0)
        return 0;
    const double inter = w * h;
    // The shared area is counted in both boxes, so it is taken off once. Two 10 x 10 boxes shifted
    // by 5 along one axis give 50 / 150 = 0.33, above the default limit of 0.3.
    const double total = (a.right() - a.left()) * (a.bottom() - a.top()) +
                         (b.right() - b.left()) * (b.bottom() - b.top()) - inter;
    return total > 0 ? inter / total : 0;
}

}  // namespace

std::vector<yunet_face> suppress_overlaps(std::vector<yunet_face> faces, float overlap)
{
    // The loop below relies on this order: each face is compared only with kept ones, which score
    // at least as high. A dropped face therefore suppresses nothing itself.
    std::stable_sort(faces.begin(), faces.end(),
                     [](const yunet_face& a, const yunet_face& b) { return a.score > b.score; });
    std::vector<yunet_face> kept;
    for (const yunet_face& f : faces) {
        bool clear = true;
        for (const yunet_face& k : kept)
            if (overlap_of(f.box, k.box) > overlap) {
                clear = false;
                break;
            }
        if (clear)
            kept.push_back(f);
    }
    return kept;
}

double yunet_scale(double min_face)
{
    // 48 gives 0.5 and 12 gives 2, where the cap holds for anything smaller. The inner max keeps
    // zero and negative sizes out of the division.
    return std::min(2.0, yunet_smallest_face / std::max(min_face, 1.0));
}

std::vector<yunet_face> find_yunet_faces(const yunet_net& net, const dlib::array2d<dlib::rgb_pixel>& image,
                                         double min_face, int threads, yunet_buffers& buffers, float threshold,
                                         const std::atomic<bool>* cancelled, float overlap)
{
    if (image.size() == 0)
        return {};
    const double scale = yunet_scale(min_face);
    // At least one row and column remain, however strongly a thin photo is reduced.
    const long rows = std::max(1L, std::lround(image.nr() * scale));
    const long cols = std::max(1L, std::lround(image.nc() * scale));
    // Rounds up to a multiple of 32: 750 becomes 768, while 768 stays. The limit applies to the
    // padded sides.
    const long padded_rows = (rows + 31) / 32 * 32, padded_cols = (cols + 31) / 32 * 32;
    if (padded_rows > yunet_max_side || padded_cols > yunet_max_side)
        throw std::length_error("the photo is too large for the YuNet search at this face size");

    // The searched image, blue, green and red side by side, zero beyond,
    // made a row at a time as the net asks for them: the photo resized
    // bilinearly (its corners on the copy's corners) to whole values.
    bilinear_rows resized(image, rows, cols, std::max(threads, 1));
    const yunet_input_row input_row = [&](long y, float* out) {
        if (y >= rows) {
            std::fill(out, out + padded_cols * 3, 0.0f);
            return;
        }
        resized.row(y, out);
        // Three floats per pixel; the padding right of the photo must be written for every row, as
        // the callback fills the full padded width.
        std::fill(out + cols * 3, out + padded_cols * 3, 0.0f);
    };

    // Stays in force for the calling thread after the return.
    omp_set_num_threads(std::max(threads, 1));
    yunet_raw& raw = buffers.outputs;
    // The image pointer is null because input_row supplies the pixels; a false return becomes
    // run_cancelled.
    if (!run_yunet(net, nullptr, padded_rows, padded_cols, best_yunet_kernels(), raw, buffers, nullptr, cancelled,
                   input_row))
        throw run_cancelled();
    std::vector<yunet_face> found = suppress_overlaps(decode_yunet(raw, threshold), overlap);

    // Back to the photo's pixels: x in the searched image is x * nc / cols.
    const double sx = static_cast<double>(image.nc()) / cols, sy = static_cast<double>(image.nr()) / rows;
    // The ratios use the rounded size, not 1 / scale: 1001 columns at 0.5 are searched as 501, and
    // 501 * 1001 / 501 lands on the photo's edge again. Padding does not enter into them.
    for (yunet_face& f : found) {
        f.box = dlib::drectangle(f.box.left() * sx, f.box.top() * sy, f.box.right() * sx, f.box.bottom() * sy);
        for (dlib::dpoint& p : f.points)
            p = dlib::dpoint(p.x() * sx, p.y() * sy);
    }
    return found;
}

face as_face(const yunet_face& f)
{
    face out;
    // In the box style of the other engines (dlib's): a square.
    const double w = f.box.right() - f.box.left(), h = f.box.bottom() - f.box.top();
    // Both sides come from the width; the height only lowers the centre. A box 100 wide and 120
    // high gives a side of 106.6, centred 7.56 lower.
    const double side = yunet_box_side * w;
    const double cx = (f.box.left() + f.box.right()) / 2;
    const double cy = (f.box.top() + f.box.bottom()) / 2 + yunet_box_drop * h;
    // dlib's rectangles include their right and bottom edges, hence the - 1: centre 50 and side 20
    // give 40 to 59, 20 pixels.
    out.rect = dlib::rectangle(std::lround(cx - side / 2), std::lround(cy - side / 2), std::lround(cx + side / 2) - 1,
                               std::lround(cy + side / 2) - 1);
    out.confidence = f.score;
    out.model = model_id::yunet;
    out.points.assign(f.points.begin(), f.points.end());
    return out;
}

std::vector<face> find_faces_yunet(const yunet_net& net, const dlib::array2d<dlib::rgb_pixel>& image,
                                   double min_face, int threads, yunet_buffers& buffers, float threshold,
                                   const std::atomic<bool>* cancelled)
{
    std::vector<face> faces;
    for (const yunet_face& f : find_yunet_faces(net, image, min_face, threads, buffers, threshold, cancelled))
        faces.push_back(as_face(f));
    return faces;
}

}  // namespace velmar
