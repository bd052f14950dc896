/*
 * Loads the picked images of a dataset file and appends them, in grey, to a training_set with
 * their face and ignore boxes. Two paths lead to add_image: plain images are loaded grey and added
 * as they are, while with compositing each photo is loaded in colour, optionally turned, pasted
 * into another photo and perhaps also padded. With flipping, both paths handle the mirrored copy
 * before the original. The set's images, faces and ignored lists share one index, so they must
 * grow together.
 */
#include "training_set.h"

#include <iostream>
#include <cstdint>
#include <limits>
#include <random>
#include <memory>
#include <utility>

#include <dlib/data_io/load_image_dataset.h>
#include <dlib/image_transforms.h>

#include "photo_variants.h"
#include "imageio/load_image.h"

namespace velmar {

namespace {

using dlib::image_dataset_metadata::box;

// Works from the labels alone, so images can be filtered before any pixel is loaded. The rule sees
// each box at its upsampled size, the size it will have in training.
bool has_selected_face(const std::vector<box>& faces, unsigned upsample, const face_rule& rule)
{
    for (const auto& face : faces)
        if (is_selected(face, upsampled_rect(face.rect, upsample), rule))
            return true;
    return false;
}

// Adds one image variant (as loaded, mirrored or pasted). With
// `skip_without_face`, a variant without a selected face is left out: its
// faces would all be ignore boxes, so it would serve only as background.
//   ensures: returns whether the image was added.
bool add_image(dlib::array2d<unsigned char>& image, const std::vector<box>& labels,
               const preparation& prep, bool skip_without_face, training_set& set)
{
    std::vector<dlib::rectangle> faces, ignored;
    select_faces(labels, prep.upsample, prep.rule, faces, ignored);
    // A background image keeps its selected faces as ignore boxes, so the trainer neither learns
    // from them nor counts a detection there as a false alarm.
    if (prep.background) {
        ignored.insert(ignored.end(), faces.begin(), faces.end());
        faces.clear();
    } else if (skip_without_face && faces.empty()) {
        // Leaving before the push_backs keeps the three lists the same length.
        return false;
    }
    // Growing comes after selection, so the rule judges a face by its labelled size; ignore boxes
    // are not grown.
    for (auto& face : faces)
        face = grown_box(face, prep.grow_to);
    // Each step about doubles both sides, so two steps turn 100 pixels into roughly 400. The boxes
    // were already selected for the upsampled image.
    for (unsigned i = 0; i < prep.upsample; ++i)
        dlib::pyramid_up(image);
    // The image is moved into the set, so the caller must be finished with its pixels.
    set.images.push_back(std::move(image));
    set.faces.push_back(std::move(faces));
    set.ignored.push_back(std::move(ignored));
    return true;
}

}  // namespace

// Gives the rule that, applied to unmirrored labels, tells whether the mirrored copy would hold a
// selected face. With side left, a photo whose only face turns right fails the rule itself but
// passes this one. Size limits and turn bound carry over unchanged.
face_rule mirrored_rule(const face_rule& rule)
{
    face_rule mirrored = rule;
    for (auto& label : mirrored.labels)
        label = mirrored_label(label);
    if (rule.side == turn_side::left)
        mirrored.side = turn_side::right;
    else if (rule.side == turn_side::right)
        mirrored.side = turn_side::left;
    return mirrored;
}

void append_dataset(const std::string& dataset_file, const subset_rule& subset,
                    const preparation& prep, training_set& set)
{
    dlib::image_dataset_metadata::dataset data;
    dlib::image_dataset_metadata::load_image_dataset_metadata(data, dataset_file);

    const face_rule mirror_rule = mirrored_rule(prep.rule);
    auto wanted = [&](const dlib::image_dataset_metadata::image& image) {
        return has_selected_face(image.boxes, prep.upsample, prep.rule) ||
               (prep.flip && has_selected_face(image.boxes, prep.upsample, mirror_rule));
    };
    const std::vector<unsigned long> picked =
        prep.only_with_faces ? pick_images(data, subset, wanted) : pick_images(data, subset);

    std::cout << dataset_file << ": " << picked.size() << " of " << data.images.size()
              << " images picked" << std::endl;
    // Label and turn conditions stay in force; only the size limits are lifted.
    face_rule any_size = prep.rule;
    any_size.min_side = 0;
    any_size.max_side = std::numeric_limits<long>::max();
    std::unique_ptr<paste_targets> targets;
    // The `false` asks for the training part, so no held-out photo is pasted into.
    if (!prep.composite_into.empty())
        targets = std::make_unique<paste_targets>(prep.composite_into, false, prep.seed);
    // Margins and angles come from separate generators, so switching padding on or off leaves the
    // angles as they were. Seed 1 starts them at 1 and 2.
    std::mt19937 pad_rng(static_cast<std::uint32_t>(prep.seed));
    std::mt19937 turn_rng(static_cast<std::uint32_t>(prep.seed) + 1u);
    unsigned long done = 0, unplaced = 0, padded_added = 0;
    for (const unsigned long index : picked) {
        const auto& labels = data.images[index];
        const std::string photo = image_path(dataset_file, labels.filename);
        if (targets) {
            rgb_image image, mirrored;
            velmar::load_image(image, photo);
            if (prep.flip)
                dlib::flip_image_left_right(image, mirrored);
            // Without flipping, `mirrored` stays empty and the loop skips it by its size.
            const std::pair<const rgb_image*, std::vector<box>> variants[] = {
                {&mirrored, prep.flip ? mirror_faces(labels.boxes, image.nc()) : std::vector<box>{}},
                {&image, labels.boxes}};
            // Adds a colour photo, in grey; returns whether it was added.
            const auto add_colour = [&](const rgb_image& colour, const std::vector<box>& faces) {
                dlib::array2d<unsigned char> grey;
                dlib::assign_image(grey, colour);
                // The full rule applies again here, at the size the face now has, so a pasted
                // photo can still be left out.
                return add_image(grey, faces, prep, prep.only_with_faces, set);
            };
            // Taken by value because the loop redirects the pointer and turns the labels.
            for (auto variant : variants) {
                if (variant.first->size() == 0)
                    continue;
                // Declared outside the `if` because variant.first may point to it for the rest of
                // the iteration.
                rgb_image turned;
                if (prep.rotate_max > 0) {
                    rotate_randomly(*variant.first, prep.rotate_max, turn_rng, turned, variant.second);
                    variant.first = &turned;
                }
                // Only a variant whose face the rule selects (at any size: the
                // paste scales it) is pasted, so no photo to paste into is
                // spent on a face that would be ignored.
                if (prep.only_with_faces && !has_selected_face(variant.second, 0, any_size))
                    continue;
                rgb_image pasted;
                std::vector<box> pasted_labels;
                // `unplaced` counts variants, so one flipped photo can add two.
                if (targets->paste(*variant.first, variant.second, pasted, pasted_labels))
                    add_colour(pasted, pasted_labels);
                else
                    ++unplaced;
                // Padding does not depend on the paste: a variant that found no place is still
                // added padded.
                if (prep.pad_also > 0) {
                    rgb_image padded;
                    std::vector<box> padded_labels = variant.second;
                    reflect_pad_randomly(*variant.first, prep.pad_also, pad_rng, padded, padded_labels);
                    padded_added += add_colour(padded, padded_labels);
                }
            }
        } else {
            dlib::array2d<unsigned char> image;
            load_grey(photo, image);
            if (prep.flip) {
                dlib::array2d<unsigned char> mirrored;
                dlib::flip_image_left_right(image, mirrored);
                const std::vector<box> mirrored_labels = mirror_faces(labels.boxes, image.nc());
                add_image(mirrored, mirrored_labels, prep, false, set);
            }
            // Comes last because add_image takes the pixels that the mirrored copy is made from.
            add_image(image, labels.boxes, prep, false, set);
        }
        if (++done % 200 == 0)
            std::cout << "  loaded " << done << " images" << std::endl;
    }
    if (targets)
        std::cout << "  faces pasted into " << prep.composite_into << "; " << unplaced
                  << " found no place" << std::endl;
    if (targets && prep.pad_also > 0)
        std::cout << "  " << padded_added << " photos added padded by reflection" << std::endl;
}

}  // namespace velmar
