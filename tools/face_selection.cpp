/*
 * Decides which labelled boxes count as a run's faces and which become ignore boxes, and mirrors
 * labels for flipped images. select_faces scales each box to the working image before applying the
 * rule, so size bounds refer to upsampled pixels. The turn estimate is consulted last, after
 * ignore flags, size and labels.
 */
#include "face_selection.h"

#include <algorithm>
#include <cmath>

#include <dlib/image_transforms/image_pyramid.h>

namespace velmar {

namespace {

bool find_part(const dlib::image_dataset_metadata::box& face, const char* name,
               dlib::point& where)
{
    const auto it = face.parts.find(name);
    if (it == face.parts.end())
        return false;
    where = it->second;
    return true;
}

}  // namespace

double estimate_turn(const dlib::image_dataset_metadata::box& face)
{
    dlib::point left_eye, right_eye, mouth;
    if (!find_part(face, "le", left_eye) || !find_part(face, "re", right_eye) ||
        !find_part(face, "mo", mouth))
        return std::nan("");
    const double ax = right_eye.x() - left_eye.x();
    const double ay = right_eye.y() - left_eye.y();
    const double eye_distance_squared = ax * ax + ay * ay;
    if (eye_distance_squared == 0)
        return std::nan("");
    const double mx = mouth.x() - 0.5 * (left_eye.x() + right_eye.x());
    const double my = mouth.y() - 0.5 * (left_eye.y() + right_eye.y());
    // Dividing by the squared distance both normalises the axis and expresses the offset in eye
    // distances. Eyes at (10,20) and (30,20) with the mouth at (26,40) give (6*20 + 20*0) / 400 =
    // 0.3, a turn to the right.
    return (mx * ax + my * ay) / eye_distance_squared;
}

bool is_selected(const dlib::image_dataset_metadata::box& face,
                 const dlib::rectangle& scaled, const face_rule& rule)
{
    if (face.ignore || scaled.is_empty())
        return false;
    const long side = std::max(scaled.width(), scaled.height());
    if (side < rule.min_side || side > rule.max_side)
        return false;
    // A label list replaces the turn test, but the size bounds above still apply.
    if (!rule.labels.empty())
        return std::find(rule.labels.begin(), rule.labels.end(), face.label) != rule.labels.end();
    if (rule.side == turn_side::any)
        return true;
    const double turn = estimate_turn(face);
    if (std::isnan(turn))
        return false;
    // Both comparisons are strict, so a turn exactly on the bound belongs to neither side.
    return rule.side == turn_side::left ? turn < -rule.turn_bound : turn > rule.turn_bound;
}

dlib::rectangle upsampled_rect(const dlib::rectangle& rect, unsigned upsample)
{
    dlib::pyramid_down<2> pyramid;
    dlib::rectangle scaled = rect;
    for (unsigned i = 0; i < upsample; ++i)
        scaled = pyramid.rect_up(scaled);
    return scaled;
}

dlib::rectangle grown_box(const dlib::rectangle& rect, long side)
{
    if (static_cast<long>(std::max(rect.width(), rect.height())) >= side)
        return rect;
    // Half of the growth on each side, the odd pixel on the right or bottom.
    const long left = rect.left() - (side - static_cast<long>(rect.width())) / 2;
    const long top = rect.top() - (side - static_cast<long>(rect.height())) / 2;
    // Corners are inclusive, hence the -1. A box spanning columns 10..19 grown to 15 becomes
    // 8..22: two pixels more on the left, three on the right.
    return dlib::rectangle(left, top, left + side - 1, top + side - 1);
}

void select_faces(const std::vector<dlib::image_dataset_metadata::box>& faces,
                  unsigned upsample, const face_rule& rule,
                  std::vector<dlib::rectangle>& selected,
                  std::vector<dlib::rectangle>& ignored)
{
    selected.clear();
    ignored.clear();
    for (const auto& face : faces) {
        const dlib::rectangle scaled = upsampled_rect(face.rect, upsample);
        (is_selected(face, scaled, rule) ? selected : ignored).push_back(scaled);
    }
}

std::string mirrored_label(const std::string& label)
{
    // Split on '_' and exchange the words "left" and "right".
    std::string out;
    std::size_t start = 0;
    for (;;) {
        // Whole words are compared, so "leftmost" stays as it is; the last word has no '_' after
        // it and ends the loop.
        const std::size_t end = label.find('_', start);
        const std::string word = label.substr(start, end == std::string::npos ? end : end - start);
        out += word == "left" ? "right" : word == "right" ? "left" : word;
        if (end == std::string::npos)
            return out;
        out += '_';
        start = end + 1;
    }
}

std::vector<dlib::image_dataset_metadata::box> mirror_faces(
    const std::vector<dlib::image_dataset_metadata::box>& faces, long image_width)
{
    std::vector<dlib::image_dataset_metadata::box> mirrored = faces;
    for (auto& face : mirrored) {
        // Left and right trade places as well as being reflected: in 100 columns, 10..29 becomes
        // 70..89.
        const dlib::rectangle r = face.rect;
        face.rect = dlib::rectangle(image_width - 1 - r.right(), r.top(),
                                    image_width - 1 - r.left(), r.bottom());
        face.label = mirrored_label(face.label);
        for (auto& part : face.parts)
            part.second.x() = image_width - 1 - part.second.x();
        // Without this exchange the eye axis would point the other way and estimate_turn would
        // give a mirrored face its old sign.
        const auto le = face.parts.find("le");
        const auto re = face.parts.find("re");
        if (le != face.parts.end() && re != face.parts.end())
            std::swap(le->second, re->second);
    }
    return mirrored;
}

}  // namespace velmar
