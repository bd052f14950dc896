#ifndef VELMAR_TOOLS_FALSE_HIT_TALLY_H
#define VELMAR_TOOLS_FALSE_HIT_TALLY_H

#include <array>
#include <string>
#include <vector>

#include <dlib/array2d.h>
#include <dlib/geometry/rectangle.h>
#include <dlib/pixel.h>

#include "detection/model_bank.h"

// False hits per megapixel, by the model that made them: what a detector
// puts on clutter. A false hit is a hit that matches no labelled face (the
// detection tally's test) and overlaps no ignore box; it lies away from every
// face when it does not even touch a box, labelled or ignored, so a photo's
// marked faces leave exactly its face-free regions. The strongest false hits
// of each model are kept as small crops for a montage.

namespace velmar {

// A hit with the model that made it.
struct model_hit {
    double confidence;
    model_id model;
    dlib::rectangle rect;
};

class false_hit_tally {
public:
    static constexpr std::size_t models = static_cast<std::size_t>(model_id::neural) + 1;

    // `kept` strongest false hits per model are kept as crops of `chip` pixels.
    explicit false_hit_tally(std::size_t kept = 0, unsigned long chip = 64);

    // Counts one photo of `pixels` pixels; `hits` are the false hits of one
    // detector on it (see false_hits_of), `boxes` every box of the photo.
    // `photo` (colour, the photo as searched) is read only when crops are kept.
    void add_image(unsigned long long pixels, const std::vector<model_hit>& hits,
                   const std::vector<dlib::rectangle>& boxes,
                   const dlib::array2d<dlib::rgb_pixel>* photo);

    double megapixels() const { return pixels_ / 1e6; }
    unsigned long hits() const;
    unsigned long hits(model_id model) const { return by_model_[index(model)]; }
    unsigned long away_from_faces() const;
    unsigned long away_from_faces(model_id model) const { return away_[index(model)]; }
    double per_megapixel(unsigned long count) const;

    // Writes one PNG per model that made a false hit, DIR/false_hits_NAME.png
    // (NAME the model's name without ".dat"): its strongest kept crops,
    // strongest first, in rows of `columns`.
    void write_montages(const std::string& folder, unsigned long columns = 8) const;

private:
    static std::size_t index(model_id model) { return static_cast<std::size_t>(model); }

    struct crop {
        double confidence;
        dlib::array2d<dlib::rgb_pixel> pixels;
    };

    std::size_t kept_;
    unsigned long chip_;
    unsigned long long pixels_ = 0;
    std::array<unsigned long, models> by_model_{};
    std::array<unsigned long, models> away_{};
    std::array<std::vector<crop>, models> crops_;
};

// The hits of `found` that match none of `faces` and overlap none of
// `ignored` (as detection_tally counts false hits).
std::vector<model_hit> false_hits_of(const std::vector<dlib::rectangle>& faces,
                                     const std::vector<dlib::rectangle>& ignored,
                                     const std::vector<model_hit>& found);

}  // namespace velmar

#endif
