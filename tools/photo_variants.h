#ifndef VELMAR_TOOLS_PHOTO_VARIANTS_H
#define VELMAR_TOOLS_PHOTO_VARIANTS_H

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <dlib/array2d.h>
#include <dlib/data_io/image_dataset_metadata.h>
#include <dlib/pixel.h>

// Labelled photos changed so that a detector is measured on faces in a setting
// unlike their training crops: a photo padded by replicating its edge pixels,
// and a labelled face pasted into another photo.

namespace velmar {

using rgb_image = dlib::array2d<dlib::rgb_pixel>;
using face_boxes = std::vector<dlib::image_dataset_metadata::box>;

// Pads `photo` by `margin` pixels on every side, each new pixel a copy of the
// nearest pixel of the photo, and moves its boxes (and their parts) with it.
//   requires: margin >= 0
//   ensures: `padded` is (nc + 2 margin) x (nr + 2 margin); `boxes` are shifted
//            by (margin, margin).
void pad_photo(const rgb_image& photo, long margin, rgb_image& padded, face_boxes& boxes);

// As pad_photo, but each new pixel mirrors the photo across its nearest edge
// (the edge pixel itself not repeated), so the padding continues the photo's
// texture instead of streaking it.
//   requires: 0 <= margin < min(nr, nc)
void reflect_pad_photo(const rgb_image& photo, long margin, rgb_image& padded, face_boxes& boxes);

// reflect_pad_photo with a margin drawn from `rng` in [max_margin / 4,
// max_margin], kept below the photo's shorter side.
//   requires: max_margin >= 0; the photo at least 2 x 2
void reflect_pad_randomly(const rgb_image& photo, long max_margin, std::mt19937& rng,
                          rgb_image& padded, face_boxes& boxes);

// Turns `photo` by `degrees` (counter-clockwise as seen) about the centre of
// its first box that is not an ignore box (the photo's centre when it has
// none), sampling bilinearly; points beyond the photo's edge take the photo
// mirrored across that edge, so no empty corner appears. Each box keeps its
// size and its centre turns with the photo; parts turn with it.
//   ensures: `turned` has the size of `photo`.
void rotate_photo(const rgb_image& photo, double degrees, rgb_image& turned, face_boxes& boxes);

// rotate_photo by an angle drawn from `rng` in [-max_degrees, max_degrees],
// in steps of a tenth of a degree.
//   requires: max_degrees >= 0
void rotate_randomly(const rgb_image& photo, double max_degrees, std::mt19937& rng,
                     rgb_image& turned, face_boxes& boxes);

// How a face is pasted into a background photo.
struct composite_rule {
    long min_side = 96;        // the pasted face box's width is drawn from
    long max_side = 160;       // [min_side, max_side]
    double margin = 0.5;       // context kept around the face box, per side, in box sides
    int placement_tries = 50;  // random positions tried before the background is given up
};

// Pastes the first face of `face_photo` that is not an ignore box into a copy
// of `background`: the face box grown by the rule's margin (clipped to the
// photo) is scaled so the face box's width is a length drawn from the rule,
// and laid at a drawn position where the face box meets none of the
// background's boxes. Its weight falls linearly from 1 on the face box to 0 at
// the pasted region's border, so no edge of the face photo shows. A
// background whose shorter side is under the pasted region's longer side plus
// the drawn width is first enlarged (bilinear) to that size. The draws come
// from `rng` in a fixed order, so a seed gives the same composites every run.
//   ensures: returns false, leaving `out` and `out_boxes` unspecified, when
//            `face_photo` has no face or no position fits; returns true
//            otherwise, with `out_boxes` the background's boxes as ignore
//            boxes (scaled with it) followed by the pasted face with its
//            label.
bool composite_face(const rgb_image& face_photo, const face_boxes& faces,
                    const rgb_image& background, const face_boxes& background_faces,
                    const composite_rule& rule, std::mt19937& rng, rgb_image& out,
                    face_boxes& out_boxes);

// The photos of one part of a dataset's split that faces are pasted into,
// taken in turn (file order, from the first), with the draws that place them:
// the held-out photos or the training photos (face_selection.h's split).
class paste_targets {
public:
    //   throws: dlib's dataset errors for an unreadable file,
    //           std::runtime_error when the part holds no photo.
    paste_targets(const std::string& dataset_file, bool held_out, unsigned long seed);

    // Pastes the face of `photo` (see composite_face) into the next photo
    // where it finds a place.
    //   ensures: returns false when it fits none of them.
    bool paste(const rgb_image& photo, const face_boxes& labels, rgb_image& out, face_boxes& out_boxes);

    const std::string& dataset_file() const { return file_; }

private:
    std::string file_;
    dlib::image_dataset_metadata::dataset data_;
    std::vector<unsigned long> picked_;
    std::size_t next_ = 0;
    std::mt19937 rng_;
};

}  // namespace velmar

#endif
