#ifndef VELMAR_TOOLS_FACE_SELECTION_H
#define VELMAR_TOOLS_FACE_SELECTION_H

#include <limits>
#include <string>
#include <vector>

#include <dlib/data_io/image_dataset_metadata.h>
#include <dlib/geometry/rectangle.h>

// Which labelled faces a training or evaluation run treats as its faces. A
// face that is not selected becomes an ignore box: it is neither a positive
// nor background.

namespace velmar {

// The head turn of a labelled face, estimated from its parts "le" (the eye on
// the image's left), "re" (the eye on the image's right) and "mo" (the mouth):
// the mouth's offset from the eyes' midpoint along the eye axis, divided by
// the eye distance. The mouth lies in front of the eyes, so it moves further
// than they do when the head turns: a negative value means the face is turned
// towards the image's left, a positive one towards its right. Measuring along
// the eye axis keeps in-plane tilt out of the figure.
//   ensures: returns NaN when a part is missing or the eyes coincide.
double estimate_turn(const dlib::image_dataset_metadata::box& face);

enum class turn_side { any, left, right };

// What makes a labelled face one of the run's faces.
struct face_rule {
    turn_side side = turn_side::any;
    // A face is turned to a side when its turn is beyond this bound.
    double turn_bound = 0.1;
    // Bounds on the box's longer side, in the pixels of the image the run
    // works on (after any upsampling).
    long min_side = 0;
    long max_side = std::numeric_limits<long>::max();
    // When not empty, a face is selected only when its box label is one of
    // these (the turn is then not consulted).
    std::vector<std::string> labels;
};

// True when `face`, whose box in the working image is `scaled`, is selected
// by `rule`. A face with side != any and no turn estimate is not selected; a
// box marked ignore in the dataset never is.
bool is_selected(const dlib::image_dataset_metadata::box& face,
                 const dlib::rectangle& scaled, const face_rule& rule);

// The box of `face` in an image upsampled `upsample` times by pyramid_up
// (dlib's pyramid_down<2>::rect_up, applied that many times).
dlib::rectangle upsampled_rect(const dlib::rectangle& rect, unsigned upsample);

// A square box of side `side` about the centre of `rect` when the longer side
// of `rect` is below `side`; `rect` itself otherwise.
//   requires: rect is not empty
dlib::rectangle grown_box(const dlib::rectangle& rect, long side);

// Splits the faces of one image into selected faces and ignore boxes, both in
// the coordinates of the image upsampled `upsample` times.
//   ensures: every box of `faces` lands in exactly one of the two lists, in
//            input order; the lists are replaced.
void select_faces(const std::vector<dlib::image_dataset_metadata::box>& faces,
                  unsigned upsample, const face_rule& rule,
                  std::vector<dlib::rectangle>& selected,
                  std::vector<dlib::rectangle>& ignored);

// The label a face gets when its image is mirrored left to right: "left" and
// "right" exchanged wherever they stand as words of the label ("profile_left"
// becomes "profile_right"); any other label is kept.
std::string mirrored_label(const std::string& label);

// The labels of an image of `image_width` columns mirrored left to right:
// boxes and parts mirrored, "le" and "re" exchanged (the eye on the image's
// left is still called "le"), box labels mirrored by mirrored_label, so a face
// turned left becomes one turned right.
std::vector<dlib::image_dataset_metadata::box> mirror_faces(
    const std::vector<dlib::image_dataset_metadata::box>& faces, long image_width);

// The fixed held-out split: image i of a dataset file (0-based, in file order)
// is held out when i % 5 == 0 and is a training image otherwise.
constexpr unsigned long split_modulus = 5;
inline bool is_held_out(unsigned long image_index) { return image_index % split_modulus == 0; }

}  // namespace velmar

#endif
