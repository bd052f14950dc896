/*
 * Counts the false hits of each model over many photos and keeps the strongest as picture crops.
 * false_hits_of first reduces a detector's hits to the false ones; add_image takes these photo by
 * photo, and the rates and montages are read from the sums afterwards. Counters and crop lists are
 * arrays indexed by model.
 */
#include "false_hit_tally.h"

#include "detection_tally.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include <dlib/image_io.h>
#include <dlib/image_transforms.h>

namespace velmar {

namespace {

// Sharing a single pixel is enough. Boxes that merely adjoin, such as columns 0 to 9 and 10 to 19,
// do not touch.
bool touches_any(const std::vector<dlib::rectangle>& boxes, const dlib::rectangle& rect)
{
    return std::any_of(boxes.begin(), boxes.end(), [&](const dlib::rectangle& box) {
        return !box.intersect(rect).is_empty();
    });
}

}  // namespace

false_hit_tally::false_hit_tally(std::size_t kept, unsigned long chip) : kept_(kept), chip_(chip) {}

void false_hit_tally::add_image(unsigned long long pixels, const std::vector<model_hit>& hits,
                                const std::vector<dlib::rectangle>& boxes,
                                const dlib::array2d<dlib::rgb_pixel>* photo)
{
    // Added even when there are no hits, since such photos belong in the per-megapixel rate too.
    pixels_ += pixels;
    for (const auto& hit : hits) {
        const std::size_t m = index(hit.model);
        ++by_model_[m];
        if (!touches_any(boxes, hit.rect))
            ++away_[m];
        if (kept_ == 0 || !photo)
            continue;
        auto& crops = crops_[m];
        // The list is sorted strongest first, so back() is the weakest. A hit that cannot beat it
        // is dropped before the costlier crop is cut; on a tie the earlier hit stays.
        if (crops.size() == kept_ && crops.back().confidence >= hit.confidence)
            continue;
        // The hit with a quarter of its width around it, so the montage shows
        // what the box lay on.
        const dlib::rectangle around = dlib::grow_rect(hit.rect, hit.rect.width() / 4);
        crop c{hit.confidence, {}};
        c.pixels.set_size(chip_, chip_);
        dlib::extract_image_chip(*photo, dlib::chip_details(dlib::drectangle(around), {chip_, chip_}),
                                 c.pixels);
        // The reversed comparison suits the descending order and puts equals last: 0.7 goes into
        // 0.9, 0.7, 0.4 at position 2. The list may then exceed kept_ by one, which pop_back
        // corrects.
        const auto at = std::upper_bound(crops.begin(), crops.end(), hit.confidence,
                                         [](double v, const crop& x) { return v > x.confidence; });
        crops.insert(at, std::move(c));
        if (crops.size() > kept_)
            crops.pop_back();
    }
}

unsigned long false_hit_tally::hits() const
{
    unsigned long n = 0;
    for (const auto count : by_model_)
        n += count;
    return n;
}

unsigned long false_hit_tally::away_from_faces() const
{
    unsigned long n = 0;
    for (const auto count : away_)
        n += count;
    return n;
}

double false_hit_tally::per_megapixel(unsigned long count) const
{
    return pixels_ == 0 ? 0.0 : count / megapixels();
}

void false_hit_tally::write_montages(const std::string& folder, unsigned long columns) const
{
    std::filesystem::create_directories(folder);
    for (std::size_t m = 0; m < models; ++m) {
        const auto& crops = crops_[m];
        if (crops.empty())
            continue;
        // Rounds up, so 17 crops in 8 columns take 3 rows. columns must not be 0.
        const unsigned long rows = (crops.size() + columns - 1) / columns;
        const unsigned long gap = 2;
        dlib::array2d<dlib::rgb_pixel> sheet(rows * (chip_ + gap), columns * (chip_ + gap));
        dlib::assign_all_pixels(sheet, dlib::rgb_pixel(255, 255, 255));
        for (std::size_t i = 0; i < crops.size(); ++i) {
            // Crop 9 in 8 columns, with chips of 64 and the gap of 2, starts at row 66, column 66.
            const long top = (i / columns) * (chip_ + gap), left = (i % columns) * (chip_ + gap);
            for (unsigned long r = 0; r < chip_; ++r)
                for (unsigned long c = 0; c < chip_; ++c)
                    sheet[top + r][left + c] = crops[i].pixels[r][c];
        }
        std::string name = model_name(static_cast<model_id>(m));
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".dat") == 0)
            name.resize(name.size() - 4);
        dlib::save_png(sheet, (std::filesystem::path(folder) / ("false_hits_" + name + ".png")).string());
    }
}

std::vector<model_hit> false_hits_of(const std::vector<dlib::rectangle>& faces,
                                     const std::vector<dlib::rectangle>& ignored,
                                     const std::vector<model_hit>& found)
{
    std::vector<scored_rect> hits;
    for (const auto& hit : found)
        hits.emplace_back(hit.confidence, hit.rect);
    const judged_hits judged = judge_hits(faces, ignored, hits);
    std::vector<model_hit> result;
    // r is a rank in the judged order, not a position in found; order[r] leads back to the hit and
    // its model, which scored_rect does not carry.
    for (std::size_t r = 0; r < hits.size(); ++r)
        if (judged.counted[r] && !judged.matched[r])
            result.push_back(found[judged.order[r]]);
    return result;
}

}  // namespace velmar
