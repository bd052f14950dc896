/*
 * Builds altered photos together with matching face boxes: bordered, rotated, or with a face
 * pasted into another picture. Padding and rotation update the boxes in place, so the caller
 * passes in those of the original photo; the output image must not be the input, which is still
 * read after the output is resized. The random variants draw one parameter and hand over to the
 * fixed ones. paste_targets keeps its generator and position between calls, so its results depend
 * on call order.
 */
#include "photo_variants.h"

#include <algorithm>
#include <cmath>

#include <stdexcept>

#include <dlib/image_io.h>
#include <dlib/image_transforms/interpolation.h>

#include "dataset_subset.h"
#include "imageio/load_image.h"

namespace velmar {

namespace {

// A whole number from [lo, hi], drawn the same way with every standard library.
long draw(std::mt19937& rng, long lo, long hi)
{
    // The raw mt19937 output is fixed by the standard, while uniform_int_distribution may differ
    // between libraries. Needs lo <= hi; equal bounds return lo but still use up one number.
    return lo + static_cast<long>(rng() % static_cast<std::uint32_t>(hi - lo + 1));
}

long clamp_to(long v, long lo, long hi) { return std::max(lo, std::min(v, hi)); }

// Index `i` of a row or column of length `n` continued past both ends by
// mirroring across the end pixels (which are not repeated).
long mirror_index(long i, long n)
{
    if (n == 1)
        return 0;
    // For n = 4 the period is 6: index 4 gives 2, and -1 becomes 5 and then 1. A length of 1 would
    // make the period zero, so it is answered above.
    const long period = 2 * (n - 1);
    i %= period;
    if (i < 0)
        i += period;
    return i < n ? i : period - i;
}

dlib::point moved(const dlib::point& p, double scale, long dx, long dy)
{
    return dlib::point(std::lround(p.x() * scale) + dx, std::lround(p.y() * scale) + dy);
}

dlib::rectangle moved(const dlib::rectangle& r, double scale, long dx, long dy)
{
    // Right and bottom are inclusive, so the edge just past them is scaled and 1 taken off again:
    // 10..19 doubled becomes 20..39, exactly twice as wide, where scaling 19 itself would end at
    // 38.
    return dlib::rectangle(std::lround(r.left() * scale) + dx, std::lround(r.top() * scale) + dy,
                           std::lround((r.right() + 1) * scale) - 1 + dx,
                           std::lround((r.bottom() + 1) * scale) - 1 + dy);
}

// `box` with its rectangle and parts scaled about the origin, then shifted.
dlib::image_dataset_metadata::box moved(dlib::image_dataset_metadata::box box, double scale,
                                        long dx, long dy)
{
    box.rect = moved(box.rect, scale, dx, dy);
    for (auto& part : box.parts)
        part.second = moved(part.second, scale, dx, dy);
    return box;
}

void copy_region(const rgb_image& from, const dlib::rectangle& region, rgb_image& to)
{
    // The region must lie inside the source, since nothing here clips it; composite_face
    // intersects it with the photo beforehand.
    to.set_size(region.height(), region.width());
    for (long r = 0; r < to.nr(); ++r)
        for (long c = 0; c < to.nc(); ++c)
            to[r][c] = from[region.top() + r][region.left() + c];
}

unsigned char mix(unsigned char over, unsigned char under, double weight)
{
    return static_cast<unsigned char>(std::lround(weight * over + (1 - weight) * under));
}

}  // namespace

void pad_photo(const rgb_image& photo, long margin, rgb_image& padded, face_boxes& boxes)
{
    padded.set_size(photo.nr() + 2 * margin, photo.nc() + 2 * margin);
    for (long r = 0; r < padded.nr(); ++r)
        for (long c = 0; c < padded.nc(); ++c)
            padded[r][c] = photo[clamp_to(r - margin, 0, photo.nr() - 1)]
                                [clamp_to(c - margin, 0, photo.nc() - 1)];
    for (auto& box : boxes)
        box = moved(box, 1.0, margin, margin);
}

void reflect_pad_photo(const rgb_image& photo, long margin, rgb_image& padded, face_boxes& boxes)
{
    // Below the shorter side, one reflection reaches every border pixel: with 5 columns and margin
    // 4, column -4 reads column 4.
    if (margin < 0 || margin >= std::min(photo.nr(), photo.nc()))
        throw std::invalid_argument("reflect_pad_photo: margin not below the photo's shorter side");
    padded.set_size(photo.nr() + 2 * margin, photo.nc() + 2 * margin);
    for (long r = 0; r < padded.nr(); ++r)
        for (long c = 0; c < padded.nc(); ++c)
            padded[r][c] = photo[mirror_index(r - margin, photo.nr())][mirror_index(c - margin, photo.nc())];
    for (auto& box : boxes)
        box = moved(box, 1.0, margin, margin);
}

void reflect_pad_randomly(const rgb_image& photo, long max_margin, std::mt19937& rng,
                          rgb_image& padded, face_boxes& boxes)
{
    // The photo's size caps the margin, and the lower bound gives way with it so that draw gets a
    // valid range. A maximum of 40 draws from 10..40 on a large photo, but a shorter side of 9
    // leaves only 8.
    const long limit = std::min({max_margin, photo.nr() - 1, photo.nc() - 1});
    reflect_pad_photo(photo, draw(rng, std::min(limit, max_margin / 4), limit), padded, boxes);
}

void rotate_photo(const rgb_image& photo, double degrees, rgb_image& turned, face_boxes& boxes)
{
    // Turning about the first face that is not ignored keeps that face in place; the other boxes
    // swing round it.
    const auto face = std::find_if(boxes.begin(), boxes.end(), [](const auto& b) { return !b.ignore; });
    const dlib::dpoint centre = face != boxes.end() ? dlib::dpoint(dlib::dcenter(face->rect))
                                                    : dlib::dpoint((photo.nc() - 1) / 2.0,
                                                                   (photo.nr() - 1) / 2.0);
    // Image rows grow downwards, so a turn that looks counter-clockwise is
    // a negative angle in these coordinates.
    const double a = -degrees * dlib::pi / 180;
    const double cs = std::cos(a), sn = std::sin(a);
    // Boxes and parts go from input to output with this map; the pixel loop below needs its
    // inverse, the same matrix with the sine's sign changed.
    const auto forward = [&](const dlib::dpoint& p) {
        const dlib::dpoint d = p - centre;
        return centre + dlib::dpoint(cs * d.x() - sn * d.y(), sn * d.x() + cs * d.y());
    };
    turned.set_size(photo.nr(), photo.nc());
    for (long r = 0; r < turned.nr(); ++r)
        for (long c = 0; c < turned.nc(); ++c) {
            // The source of an output pixel: the inverse turn.
            const dlib::dpoint d = dlib::dpoint(c, r) - centre;
            const double x = centre.x() + cs * d.x() + sn * d.y();
            const double y = centre.y() - sn * d.x() + cs * d.y();
            // floor, not a plain cast, because positions outside the photo can be negative: -0.3
            // must give -1 with fraction 0.7, not 0 with -0.3.
            const long x0 = static_cast<long>(std::floor(x)), y0 = static_cast<long>(std::floor(y));
            const double fx = x - x0, fy = y - y0;
            const long xs[2] = {mirror_index(x0, photo.nc()), mirror_index(x0 + 1, photo.nc())};
            const long ys[2] = {mirror_index(y0, photo.nr()), mirror_index(y0 + 1, photo.nr())};
            // Bilinear weights, which add up to 1: at x = 10.25 on a whole row, column 10 counts
            // 0.75 and column 11 counts 0.25.
            const double w[2][2] = {{(1 - fx) * (1 - fy), fx * (1 - fy)}, {(1 - fx) * fy, fx * fy}};
            double red = 0, green = 0, blue = 0;
            for (int i = 0; i < 2; ++i)
                for (int j = 0; j < 2; ++j) {
                    const dlib::rgb_pixel& p = photo[ys[i]][xs[j]];
                    red += w[i][j] * p.red;
                    green += w[i][j] * p.green;
                    blue += w[i][j] * p.blue;
                }
            turned[r][c] = dlib::rgb_pixel(static_cast<unsigned char>(std::lround(red)),
                                           static_cast<unsigned char>(std::lround(green)),
                                           static_cast<unsigned char>(std::lround(blue)));
        }
    for (auto& box : boxes) {
        const dlib::dpoint moved_centre = forward(dlib::dcenter(box.rect));
        // The box stays upright and keeps its size; only its centre is turned, while the parts
        // follow the rotation themselves.
        box.rect = dlib::centered_rect(dlib::point(moved_centre), box.rect.width(), box.rect.height());
        for (auto& part : box.parts)
            part.second = dlib::point(forward(part.second));
    }
}

void rotate_randomly(const rgb_image& photo, double max_degrees, std::mt19937& rng,
                     rgb_image& turned, face_boxes& boxes)
{
    // draw yields whole numbers, so the angle is drawn in tenths of a degree: a maximum of 12.5
    // gives -125..125.
    const long tenths = std::lround(max_degrees * 10);
    rotate_photo(photo, draw(rng, -tenths, tenths) / 10.0, turned, boxes);
}

bool composite_face(const rgb_image& face_photo, const face_boxes& faces,
                    const rgb_image& background, const face_boxes& background_faces,
                    const composite_rule& rule, std::mt19937& rng, rgb_image& out,
                    face_boxes& out_boxes)
{
    const auto face = std::find_if(faces.begin(), faces.end(), [](const auto& b) { return !b.ignore; });
    if (face == faces.end() || face->rect.is_empty() || face_photo.size() == 0)
        return false;

    const long side = draw(rng, rule.min_side, rule.max_side);

    // The face with its context, cut from its photo and scaled.
    const dlib::rectangle box = face->rect;
    // The margin is a share of the longer side, and the cut is clipped at the photo's border, so a
    // face near it gets less context on that side.
    const long grow = std::lround(rule.margin * std::max(box.width(), box.height()));
    const dlib::rectangle region =
        dlib::grow_rect(box, grow).intersect(dlib::get_rect(face_photo));
    if (region.is_empty())
        return false;
    const double scale = static_cast<double>(side) / box.width();
    rgb_image cut, patch;
    copy_region(face_photo, region, cut);
    patch.set_size(std::max(1L, std::lround(cut.nr() * scale)), std::max(1L, std::lround(cut.nc() * scale)));
    dlib::resize_image(cut, patch);
    // The background, enlarged when it is too small to hold the face with room.
    const long shorter = std::min(background.nr(), background.nc());
    // Leaves about side pixels of play in both directions, so the position draws below have a
    // valid range. A 90 pixel patch with side 40 needs 130; a background whose shorter side is 100
    // is enlarged 1.3 times.
    const long needed = std::max(patch.nr(), patch.nc()) + side;
    const double enlarge = shorter < needed ? static_cast<double>(needed) / shorter : 1.0;
    rgb_image canvas;
    if (enlarge > 1) {
        canvas.set_size(std::lround(background.nr() * enlarge), std::lround(background.nc() * enlarge));
        dlib::resize_image(background, canvas);
    } else {
        dlib::assign_image(canvas, background);
    }
    out_boxes.clear();
    // Boxes grow with the canvas, and all are marked ignore so that the pasted face is the only
    // one that counts.
    for (const auto& b : background_faces) {
        out_boxes.push_back(moved(b, enlarge, 0, 0));
        out_boxes.back().ignore = true;
    }

    // The face box inside the patch.
    const dlib::rectangle inner =
        moved(dlib::translate_rect(box, -region.left(), -region.top()), scale, 0, 0)
            .intersect(dlib::get_rect(patch));

    // A position where the face box meets no background face.
    for (int t = 0; t < rule.placement_tries; ++t) {
        const long left = draw(rng, 0, canvas.nc() - patch.nc());
        const long top = draw(rng, 0, canvas.nr() - patch.nr());
        const dlib::rectangle placed = dlib::translate_rect(inner, left, top);
        const bool free = std::none_of(out_boxes.begin(), out_boxes.end(), [&](const auto& b) {
            return !b.rect.intersect(placed).is_empty();
        });
        if (!free)
            continue;

        // Weight 1 on the face box, falling linearly to 0 at the patch border.
        for (long r = 0; r < patch.nr(); ++r) {
            for (long c = 0; c < patch.nc(); ++c) {
                // With 10 pixels before the box, the outermost gets 0.5 / 10.5, about 0.05, and
                // the box's first pixel gets 1. Where the box touches the patch border there is no
                // room to fade, and that side's weight is 1.
                const auto ramp = [](long from_edge, long edge_to_box) {
                    return edge_to_box <= 0 ? 1.0
                                            : std::min(1.0, (from_edge + 0.5) / (edge_to_box + 0.5));
                };
                const double w = std::min({ramp(c, inner.left()), ramp(r, inner.top()),
                                           ramp(patch.nc() - 1 - c, patch.nc() - 1 - inner.right()),
                                           ramp(patch.nr() - 1 - r, patch.nr() - 1 - inner.bottom())});
                dlib::rgb_pixel& under = canvas[top + r][left + c];
                const dlib::rgb_pixel& over = patch[r][c];
                under = dlib::rgb_pixel(mix(over.red, under.red, w), mix(over.green, under.green, w),
                                        mix(over.blue, under.blue, w));
            }
        }
        // Scaling works about the origin, so the face is first moved to the cut's corner, then
        // scaled and shifted. This carries the parts along; the rectangle is then replaced by the
        // clipped one tested above.
        dlib::image_dataset_metadata::box pasted = moved(*face, 1.0, -region.left(), -region.top());
        pasted = moved(pasted, scale, left, top);
        pasted.rect = placed;
        out_boxes.push_back(pasted);
        out.swap(canvas);
        return true;
    }
    // The caller's image is untouched here, and out_boxes holds just the background's boxes, so
    // neither is a result.
    return false;
}

paste_targets::paste_targets(const std::string& dataset_file, bool held_out, unsigned long seed)
    : file_(dataset_file), rng_(static_cast<std::mt19937::result_type>(seed))
{
    dlib::image_dataset_metadata::load_image_dataset_metadata(data_, dataset_file);
    subset_rule part;
    part.split = held_out ? split_part::held_out : split_part::training;
    picked_ = pick_images(data_, part);
    if (picked_.empty())
        throw std::runtime_error(std::string("no ") + (held_out ? "held-out" : "training") +
                                 " photo in " + dataset_file);
}

bool paste_targets::paste(const rgb_image& photo, const face_boxes& labels, rgb_image& out,
                          face_boxes& out_boxes)
{
    // One call tries each target at most once, starting after the last one used. The position
    // moves on even when the face finds no place, so targets are taken in turn across photos.
    for (std::size_t t = 0; t < picked_.size(); ++t) {
        const auto& into = data_.images[picked_[next_]];
        next_ = (next_ + 1) % picked_.size();
        rgb_image background;
        velmar::load_image(background, image_path(file_, into.filename));
        if (composite_face(photo, labels, background, into.boxes, composite_rule{}, rng_, out, out_boxes))
            return true;
    }
    return false;
}

}  // namespace velmar
