// Measures velmar-find --engine yunet (detection/yunet_finder.h) on a dlib
// image dataset file, at several smallest face sizes (--min-face), and the
// precision and recall of the default size (40 pixels, --small) at score
// thresholds from 0.5 to 0.95 and at suppression overlaps from 0.2 to 0.6.
// Takes evaluate_faces' options (--split,
// --every, --with-label, --split-table, ...); --models names the folder with
// face_detection_yunet_2023mar.onnx. Counts as evaluate_neural does. Prints
// Markdown tables. With --fit-boxes, prints instead the medians that fit the
// net's own boxes to the labels' style (yunet_box_side, yunet_box_drop of
// detection/yunet_finder.h): over every box of the default search that
// overlaps a label by 0.3 or more (intersection over union), the label's
// side against the box's width and the vertical offset of their centres
// against the box's height.

#include <algorithm>
#include <filesystem>
#include <iomanip>
#include <iostream>

#include <dlib/data_io/image_dataset_metadata.h>

#include "dataset_subset.h"
#include "detection/yunet_finder.h"
#include "detection_tally.h"
#include "evaluate_options.h"
#include "evaluated_photos.h"
#include "face_selection.h"
#include "imageio/load_image.h"

namespace {

// Intersection over union of a net box and a label, 0 when they share no area. A positive result
// therefore also means that the net box has a positive width and height, which the --fit-boxes
// divisions in run rely on.
double iou(const dlib::drectangle& a, const dlib::rectangle& label)
{
    // A dlib::rectangle's right and bottom are the last pixels inside it, while the areas here are
    // plain differences of edges, hence the + 1: a label from 10 to 19 covers 10 pixels and
    // becomes 10 to 20.
    const dlib::drectangle b(label.left(), label.top(), label.right() + 1, label.bottom() + 1);
    const double w = std::min(a.right(), b.right()) - std::max(a.left(), b.left());
    const double h = std::min(a.bottom(), b.bottom()) - std::max(a.top(), b.top());
    if (w <= 0 || h <= 0)
        return 0;
    const double area = [](const dlib::drectangle& r) { return (r.right() - r.left()) * (r.bottom() - r.top()); }(a);
    const double other = (b.right() - b.left()) * (b.bottom() - b.top());
    return w * h / (area + other - w * h);
}

// Takes its own copy because nth_element reorders it. An even count gives the upper of the two
// middle values, not their mean: 1, 2, 3, 4 gives 3. An empty list gives 0, so a fit without any
// matched box prints zeros.
double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// Searches every picked photo once per setting and feeds the tallies, then prints the tables. With
// fit_boxes the tallies stay empty and only sides and drops are filled, one pair per matched box.
int run(velmar::evaluate_options options, bool fit_boxes)
{
    options.dataset = std::filesystem::absolute(options.dataset).string();
    dlib::image_dataset_metadata::dataset data;
    dlib::image_dataset_metadata::load_image_dataset_metadata(data, options.dataset);
    const std::vector<unsigned long> picked = velmar::pick_evaluated_images(data, options);
    const velmar::yunet_net net =
        velmar::load_yunet((std::filesystem::path(options.models) / velmar::yunet_model_file).string());

    // Only the labels are set, so neither head turn nor box size excludes a face here.
    velmar::face_rule rule;
    rule.labels = options.with_labels;
    // The threshold table is filled only while k stands at the entry 40, so that value has to stay
    // in the list. The first threshold has to stay the lowest, because it is the cut-off of the
    // search all the others are filtered from.
    const std::vector<double> sizes = {20, 28, 40, 56, 80, 120};
    const std::vector<float> thresholds = {0.5f, 0.6f, 0.7f, 0.75f, 0.8f, 0.85f, 0.9f, 0.95f};
    const std::vector<float> overlaps = {0.2f, 0.3f, 0.4f, 0.5f, 0.6f};
    std::vector<velmar::detection_tally> by_size(sizes.size()), by_threshold(thresholds.size()),
        by_overlap(overlaps.size());
    velmar::evaluated_photos variants(options);
    velmar::yunet_buffers buffers;
    std::vector<double> sides, drops;
    unsigned long done = 0;
    for (const unsigned long index : picked) {
        velmar::evaluated_photos::photo taken;
        // A photo whose face could not be pasted anywhere is left out of every tally; variants
        // counts it, and the heading subtracts it from the number picked.
        if (!variants.take(data, index, options.dataset, rule, taken))
            continue;
        const auto& image = taken.image;
        const auto& faces = taken.faces;
        const auto& ignored = taken.ignored;
        if (fit_boxes) {
            for (const velmar::yunet_face& f : velmar::find_yunet_faces(net, image, 40, 1, buffers)) {
                const dlib::rectangle* best = nullptr;
                // Pairs the net box with the label it overlaps most; on a tie the earlier label
                // stays. Several boxes may pair with the same label, and each then adds its own
                // sample.
                for (const dlib::rectangle& label : faces)
                    if (!best || iou(f.box, label) > iou(f.box, *best))
                        best = &label;
                if (!best || iou(f.box, *best) < 0.3)
                    continue;
                const double w = f.box.right() - f.box.left(), h = f.box.bottom() - f.box.top();
                sides.push_back((best->width()) / w);
                // Centre of the label minus centre of the box, in box heights; y grows downwards,
                // so positive means the label lies lower. A label from 10 to 19 has its centre at
                // 15; against a box from 4 to 24 (centre 14, height 20) that gives 0.05.
                drops.push_back(((best->top() + best->bottom() + 1) / 2.0 - (f.box.top() + f.box.bottom()) / 2) / h);
            }
            ++done;
            continue;
        }
        for (std::size_t k = 0; k < sizes.size(); ++k) {
            // At size 40 the search goes down to the lowest threshold of the sweep, so that one
            // search serves the whole threshold table. The other sizes need only the default
            // score.
            const float lowest = sizes[k] == 40 ? thresholds.front() : velmar::yunet_score_threshold;
            const std::vector<velmar::face> found = velmar::find_faces_yunet(net, image, sizes[k], 1, buffers, lowest);
            std::vector<velmar::scored_rect> hits;
            // Brings the wider search at 40 back to the default score, so that its row compares
            // with the other sizes.
            for (const auto& f : found)
                if (f.confidence >= velmar::yunet_score_threshold)
                    hits.emplace_back(f.confidence, f.rect);
            // Called even when nothing was found, so that the photo's faces still reach the tally
            // as missed.
            by_size[k].add_image(faces, ignored, hits);
            if (sizes[k] != 40)
                continue;
            // Each threshold keeps a subset of the same hits: scores 0.55, 0.82 and 0.93 leave
            // three at 0.5, two at 0.8 and one at 0.9.
            for (std::size_t t = 0; t < thresholds.size(); ++t) {
                std::vector<velmar::scored_rect> kept;
                for (const auto& f : found)
                    if (f.confidence >= thresholds[t])
                        kept.emplace_back(f.confidence, f.rect);
                by_threshold[t].add_image(faces, ignored, kept);
            }
        }
        // Every face above the threshold, none suppressed, then each overlap.
        const std::vector<velmar::yunet_face> unsuppressed =
            velmar::find_yunet_faces(net, image, 40, 1, buffers, velmar::yunet_score_threshold, nullptr, 1.0f);
        // Every overlap starts again from the full unsuppressed list; thinning an already thinned
        // list would make a row depend on the rows before it. The net need not run again for this.
        for (std::size_t k = 0; k < overlaps.size(); ++k) {
            std::vector<velmar::scored_rect> hits;
            for (const velmar::yunet_face& f : velmar::suppress_overlaps(unsuppressed, overlaps[k]))
                hits.emplace_back(f.score, velmar::as_face(f).rect);
            by_overlap[k].add_image(faces, ignored, hits);
        }
        // Progress goes to stderr so that redirected Markdown stays intact.
        if (++done % 100 == 0)
            std::cerr << "evaluated " << done << " of " << picked.size() << " images" << std::endl;
    }

    // The photo count includes photos without any matched box; the second figure is the number of
    // samples behind both medians.
    if (fit_boxes) {
        std::cout << done << " photos, " << sides.size() << " boxes on labels: label side / box width "
                  << median(sides) << ", label centre lower by " << median(drops) << " of the box height\n";
        return 0;
    }
    // take() counts at most one unplaced photo per picked index, so the unsigned subtraction
    // cannot wrap. description() has to be read after the loop, when that count is final.
    std::cout << "## " << std::filesystem::path(options.dataset).filename().string() << ": "
              << picked.size() - variants.not_placed() << " images\n\n"
              << variants.description() << "At score " << velmar::yunet_score_threshold << ":\n\n"
              << "| smallest face | scale | faces | found | counted hits | precision | recall | AP |\n"
                 "|---:|---:|---:|---:|---:|---:|---:|---:|\n";
    for (std::size_t k = 0; k < sizes.size(); ++k) {
        const auto& t = by_size[k];
        // std::fixed stays set on the stream, and the two later tables rely on it for their
        // decimals.
        std::cout << std::fixed << "| " << std::setprecision(0) << sizes[k] << " | " << std::setprecision(2)
                  << velmar::yunet_scale(sizes[k]) << " | " << t.faces() << " | " << t.found() << " | "
                  << t.counted_hits() << " | " << std::setprecision(4) << t.precision() << " | " << t.recall()
                  << " | " << t.average_precision() << " |\n";
    }
    std::cout << "\nSmallest face 40 (--small), by score threshold:\n\n"
                 "| threshold | found | counted hits | precision | recall |\n|---:|---:|---:|---:|---:|\n";
    for (std::size_t k = 0; k < thresholds.size(); ++k) {
        const auto& t = by_threshold[k];
        std::cout << std::setprecision(2) << "| " << thresholds[k] << " | " << t.found() << " | "
                  << t.counted_hits() << " | " << std::setprecision(4) << t.precision() << " | " << t.recall()
                  << " |\n";
    }
    std::cout << "\nSmallest face 40 (--small), at score " << velmar::yunet_score_threshold
              << ", by suppression overlap:\n\n"
                 "| overlap | found | counted hits | precision | recall |\n|---:|---:|---:|---:|---:|\n";
    for (std::size_t k = 0; k < overlaps.size(); ++k) {
        const auto& t = by_overlap[k];
        std::cout << std::setprecision(2) << "| " << overlaps[k] << " | " << t.found() << " | "
                  << t.counted_hits() << " | " << std::setprecision(4) << t.precision() << " | " << t.recall()
                  << " |\n";
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    // Exit codes: 0 after a run, 2 when the parser printed its usage, 1 for an exception.
    try {
        // --fit-boxes is ours; the rest is evaluate_faces' command line.
        bool fit_boxes = false;
        std::vector<char*> args;
        // Starts at 0 so that the program name stays in front, where a parser of argv expects it.
        for (int i = 0; i < argc; ++i) {
            if (std::string(argv[i]) == "--fit-boxes")
                fit_boxes = true;
            else
                args.push_back(argv[i]);
        }
        velmar::evaluate_options options;
        if (!velmar::parse_evaluate_options(static_cast<int>(args.size()), args.data(), options))
            return 2;
        return run(options, fit_boxes);
    } catch (const std::exception& e) {
        std::cerr << "evaluate_yunet: " << e.what() << "\n";
        return 1;
    }
}
