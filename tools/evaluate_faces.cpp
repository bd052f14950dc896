// Measures the detectors on a dlib image dataset file: the built-in frontal
// model alone, each model file alone (at the level it serves) and the whole
// detection (detection/face_finder.h) for each option setting, next to the
// frontal model alone
// run through the same levels. Prints Markdown tables, then the faces the
// default pipeline ("Find small faces" on) missed and its false detections.
// See evaluate_options.cpp (or --help) for the options.

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <set>
#include <sstream>

#include <dlib/data_io/image_dataset_metadata.h>
#include <dlib/image_io.h>
#include <dlib/image_processing.h>
#include <dlib/image_transforms.h>

#include "detection/face_finder.h"
#include "detection/frontal_model.h"
#include "detection/gates.h"
#include "detection/level_filter.h"
#include "detection/model_bank.h"
#include "detection/model_file.h"
#include "imageio/load_image.h"
#include "box_offset.h"
#include "dataset_subset.h"
#include "detection_tally.h"
#include "evaluate_options.h"
#include "face_selection.h"
#include "evaluated_photos.h"
#include "false_hit_tally.h"

using velmar::face_detector;
using velmar::read_frontal_model;

namespace {

using velmar::face_rule;
using velmar::scored_rect;
using velmar::turn_side;

// What each model file is trained for: the level it runs at and the faces it
// is meant to find there (the selection of its training command).
struct model_role {
    const char* file;
    unsigned level;
    face_rule rule;
};

const model_role roles[] = {
    {"faces_large.dat", 0, {turn_side::any, 0.1, 80, 100000, {}}},
    {"faces_left.dat", 0, {turn_side::left, 0.1, 80, 100000, {}}},
    {"faces_right.dat", 0, {turn_side::right, 0.1, 80, 100000, {}}},
    {"faces_small.dat", 1, {turn_side::any, 0.1, 62, 219, {}}},
    {"faces_left_small.dat", 1, {turn_side::left, 0.1, 62, 219, {}}},
};

struct row {
    std::string name;
    std::string levels;
    std::string faces;
    velmar::detection_tally tally;
};

// The faces of one option setting recombined from the kept levels, each with
// its confidence and model, in level-0 coordinates.
std::vector<velmar::model_hit> pipeline_faces(const velmar::level_results& kept, bool small,
                                              bool very_small)
{
    std::vector<velmar::model_hit> faces;
    for (const auto& face : velmar::recombine_levels(kept, {small, very_small}))
        faces.push_back({face.confidence, face.model, face.rect});
    return faces;
}

std::vector<scored_rect> scored(const std::vector<velmar::model_hit>& faces)
{
    std::vector<scored_rect> hits;
    for (const auto& face : faces)
        hits.emplace_back(face.confidence, face.rect);
    return hits;
}

// False hits per megapixel of the Detector, by model, and of the frontal
// model alone on the same levels.
void print_false_hit_table(std::ostream& out, const velmar::false_hit_tally& pipeline,
                           const velmar::false_hit_tally& frontal)
{
    out << "| detector | megapixels | false hits | per MP | away from every box | per MP |\n"
           "|---|---:|---:|---:|---:|---:|\n"
        << std::fixed;
    const auto line = [&](const std::string& name, const velmar::false_hit_tally& t,
                          unsigned long hits, unsigned long away) {
        out << "| " << name << " | " << std::setprecision(1) << t.megapixels() << " | " << hits
            << " | " << std::setprecision(4) << t.per_megapixel(hits) << " | " << away << " | "
            << t.per_megapixel(away) << " |\n";
    };
    line("Detector", pipeline, pipeline.hits(), pipeline.away_from_faces());
    for (std::size_t m = 0; m < static_cast<std::size_t>(velmar::model_id::neural); ++m) {
        const auto model = static_cast<velmar::model_id>(m);
        line(std::string("Detector, hits of ") + velmar::model_name(model), pipeline,
             pipeline.hits(model), pipeline.away_from_faces(model));
    }
    line("frontal model alone", frontal, frontal.hits(), frontal.away_from_faces());
    out << std::defaultfloat;
}

// Recall per group of faces (a box label, or a head turn): the faces any of
// the group's rules selects as the faces and every other box as an ignore
// box, tallied for the pipeline and for the frontal model alone on the same
// levels, per option setting.
struct label_recall {
    std::string label;
    std::vector<face_rule> rules;
    std::vector<velmar::detection_tally> pipeline, frontal;  // one per setting
    // Faces the frontal model alone covers with a box that does not match
    // them: its hits win every duplicate test, so the pipeline cannot report
    // these faces with a box of their own, whatever the model files find.
    // Each with where the closest such box lies on it.
    std::vector<std::vector<velmar::box_offset>> held;  // one per setting
    // Faces the pipeline missed that one of its boxes covers all the same,
    // by the same test.
    std::vector<std::vector<velmar::box_offset>> boxed;  // one per setting
    // Faces the pipeline missed that are smaller than any box a model file's
    // hit can have once it passed its level's gate (smallest_file_side).
    std::vector<unsigned long> too_small;  // one per setting
};

// The side of the smallest square box a model file's hit can have in the
// photo after its level's gate: the level-1 gate's least area taken back to
// level 0 with small faces on (31 px), the level-0 gate's without (80 px).
long smallest_file_side(bool small)
{
    const double area = small ? velmar::level1_min_area / 4.0 : double(velmar::level0_min_area);
    return static_cast<long>(std::ceil(std::sqrt(area)));
}

std::vector<label_recall> make_label_rows(const dlib::image_dataset_metadata::dataset& data,
                                          const std::vector<unsigned long>& picked,
                                          std::size_t settings, bool turned)
{
    std::set<std::string> labels;
    for (const unsigned long index : picked)
        for (const auto& box : data.images[index].boxes)
            if (!box.label.empty() && !box.ignore)
                labels.insert(box.label);
    std::vector<label_recall> rows;
    const auto add = [&](std::string name, std::vector<face_rule> rules) {
        rows.push_back({std::move(name), std::move(rules), std::vector<velmar::detection_tally>(settings),
                        std::vector<velmar::detection_tally>(settings),
                        std::vector<std::vector<velmar::box_offset>>(settings),
                        std::vector<std::vector<velmar::box_offset>>(settings),
                        std::vector<unsigned long>(settings)});
    };
    for (const auto& label : labels) {
        face_rule only_label;
        only_label.labels = {label};
        add(label, {only_label});
    }
    if (turned) {
        face_rule left, right;
        left.side = turn_side::left;
        right.side = turn_side::right;
        const std::string bound = " (mouth offset beyond " + std::to_string(left.turn_bound).substr(0, 3) + ")";
        add("turned left" + bound, {left});
        add("turned right" + bound, {right});
        add("turned either way" + bound, {left, right});
    }
    return rows;
}

// The boxes of one photo any of `rules` selects, and the others, at level 0.
void select_group(const velmar::face_boxes& boxes, const std::vector<face_rule>& rules,
                  std::vector<dlib::rectangle>& faces, std::vector<dlib::rectangle>& others)
{
    faces.clear();
    others.clear();
    for (const auto& box : boxes) {
        const bool selected = std::any_of(rules.begin(), rules.end(), [&](const face_rule& rule) {
            return velmar::is_selected(box, box.rect, rule);
        });
        (selected ? faces : others).push_back(box.rect);
    }
}

void print_label_table(std::ostream& out, const std::vector<label_recall>& rows,
                       const std::vector<std::string>& setting_names)
{
    out << "| faces | setting | faces | found, Detector | recall | found, frontal model alone | recall "
           "| under a frontal box not theirs | missed, under a Detector box not theirs "
           "| missed, smaller than a model file's box |\n"
           "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|\n"
        << std::fixed << std::setprecision(4);
    for (const auto& r : rows)
        for (std::size_t s = 0; s < setting_names.size(); ++s)
            out << "| " << r.label << " | " << setting_names[s] << " | " << r.pipeline[s].faces()
                << " | " << r.pipeline[s].found() << " | " << r.pipeline[s].recall() << " | "
                << r.frontal[s].found() << " | " << r.frontal[s].recall() << " | " << r.held[s].size()
                << " | " << r.boxed[s].size() << " | " << r.too_small[s] << " |\n";
    out << std::defaultfloat;
}

// Where the boxes that cover faces they do not match lie on those faces:
// quartiles of the overlap and of the shift and width in face widths. A
// shift the same for most faces is a box placed by another convention, not
// a box beside the face.
void print_offset_table(std::ostream& out, const std::vector<label_recall>& rows,
                        const std::vector<std::string>& setting_names)
{
    out << "| faces | setting | boxes | faces under them | overlap | right | down | width |\n"
           "|---|---|---|---:|---|---|---|---|\n"
        << std::fixed << std::setprecision(2);
    using offsets = std::vector<velmar::box_offset>;
    const std::pair<const char*, std::vector<offsets> label_recall::*> kinds[] = {
        {"frontal model alone", &label_recall::held},
        {"Detector, on faces it missed", &label_recall::boxed}};
    for (const auto& r : rows)
        for (std::size_t s = 0; s < setting_names.size(); ++s)
            for (const auto& kind : kinds) {
                const offsets& under = (r.*kind.second)[s];
                if (under.empty())
                    continue;
                out << "| " << r.label << " | " << setting_names[s] << " | " << kind.first << " | "
                    << under.size();
                for (const auto field : {&velmar::box_offset::overlap, &velmar::box_offset::right,
                                         &velmar::box_offset::down, &velmar::box_offset::scale}) {
                    std::vector<double> values;
                    for (const auto& offset : under)
                        values.push_back(offset.*field);
                    const auto q = velmar::quartiles(values);
                    out << " | " << q[1] << " (" << q[0] << " to " << q[2] << ")";
                }
                out << " |\n";
            }
    out << std::defaultfloat;
}

// The faces that no hit matches (dlib's test_box_overlap(0.5)) but a hit
// covers as a duplicate by the within-level test, each with the offset of
// the covering hit that overlaps it most.
void add_faces_under_other_boxes(const std::vector<dlib::rectangle>& faces,
                                 const std::vector<scored_rect>& hits,
                                 std::vector<velmar::box_offset>& under)
{
    const dlib::test_box_overlap match(0.5);
    for (const auto& face : faces) {
        bool matched = false, covered = false;
        velmar::box_offset closest;
        for (const auto& hit : hits) {
            matched = matched || match(face, hit.second);
            if (velmar::same_level_duplicates(face, hit.second)) {
                const velmar::box_offset offset = velmar::offset_against(face, hit.second);
                if (!covered || offset.overlap > closest.overlap)
                    closest = offset;
                covered = true;
            }
        }
        if (!matched && covered)
            under.push_back(closest);
    }
}

void keep_frontal_only(std::vector<face_detector>& set)
{
    if (set.size() > 1)
        set.erase(set.begin() + 1, set.end());
}

std::string format_rect(const dlib::rectangle& r)
{
    std::ostringstream text;
    text << "[" << r.left() << " " << r.top() << " " << r.right() << " " << r.bottom() << "]";
    return text.str();
}

void print_table(std::ostream& out, const std::vector<row>& rows)
{
    out << "| detector | levels | faces counted | faces | found | counted hits | precision | recall | AP |\n"
           "|---|---|---|---:|---:|---:|---:|---:|---:|\n"
        << std::fixed << std::setprecision(4);
    for (const auto& r : rows)
        out << "| " << r.name << " | " << r.levels << " | " << r.faces << " | " << r.tally.faces()
            << " | " << r.tally.found() << " | " << r.tally.counted_hits() << " | "
            << r.tally.precision() << " | " << r.tally.recall() << " | "
            << r.tally.average_precision() << " |\n";
    out << std::defaultfloat;
}

void draw_photo(const std::string& photo, dlib::array2d<dlib::rgb_pixel>& image,
                const std::string& folder, const std::vector<dlib::rectangle>& labelled,
                const std::vector<scored_rect>& found)
{
    if (image.size() == 0)
        velmar::load_image(image, photo);
    for (const auto& face : labelled)
        dlib::draw_rectangle(image, face, dlib::rgb_pixel(0, 255, 0), 2);
    for (const auto& hit : found)
        dlib::draw_rectangle(image, hit.second, dlib::rgb_pixel(255, 0, 0), 1);
    const std::string name = std::filesystem::path(photo).stem().string() + ".png";
    dlib::save_png(image, (std::filesystem::path(folder) / name).string());
}

int run(velmar::evaluate_options options)
{
    options.dataset = std::filesystem::absolute(options.dataset).string();
    if (!options.lists.empty())
        options.lists = std::filesystem::absolute(options.lists).string();
    if (!options.draw.empty()) {
        options.draw = std::filesystem::absolute(options.draw).string();
        std::filesystem::create_directories(options.draw);
    }

    dlib::image_dataset_metadata::dataset data;
    dlib::image_dataset_metadata::load_image_dataset_metadata(data, options.dataset);
    const std::vector<unsigned long> picked = velmar::pick_evaluated_images(data, options);

    face_detector frontal = read_frontal_model();
    std::vector<face_detector> models(std::size(roles));
    for (std::size_t m = 0; m < models.size(); ++m)
        models[m] = velmar::load_face_model(
            (std::filesystem::path(options.models) / roles[m].file).string());
    const velmar::model_bank pipeline =
        velmar::load_model_bank(options.models, {true, options.very_small});
    velmar::model_bank frontal_levels = pipeline;
    for (auto& set : frontal_levels.sets)
        keep_frontal_only(set);

    std::vector<row> singles, pipelines;
    singles.push_back({"built-in frontal model", "0", "all", {}});
    for (const auto& role : roles) {
        const std::string level = std::to_string(role.level);
        singles.push_back({role.file, level, "all", {}});
        singles.push_back({role.file, level, "its own (others ignored)", {}});
    }
    struct setting { const char* name; const char* levels; bool small, very_small; };
    std::vector<setting> settings = {{"small off", "0", false, false},
                                     {"small on", "0+1", true, false}};
    if (options.very_small)
        settings.push_back({"small + very small", "0+1+2", true, true});
    for (const auto& s : settings) {
        pipelines.push_back({std::string("Detector, ") + s.name, s.levels, "all", {}});
        pipelines.push_back({"frontal model alone", s.levels, "all", {}});
    }

    std::vector<label_recall> label_rows = make_label_rows(data, picked, settings.size(), options.turned);
    std::vector<std::string> setting_names;
    for (const auto& s : settings)
        setting_names.push_back(std::string(s.name) + " (" + s.levels + ")");

    velmar::evaluated_photos variants(options);
    // The default setting's false hits, with crops of the strongest when a
    // montage is wanted.
    const std::size_t kept_crops = options.montage.empty() ? 0 : options.montage_count;
    velmar::false_hit_tally pipeline_false(kept_crops), frontal_false;

    std::ostringstream lists;
    unsigned long done = 0;
    for (const unsigned long index : picked) {
        const auto& labels = data.images[index];
        const std::string photo = velmar::image_path(options.dataset, labels.filename);
        dlib::array2d<unsigned char> level0, level1;
        dlib::array2d<dlib::rgb_pixel> changed;  // the photo as searched, when it is not the file
        velmar::face_boxes boxes = labels.boxes;
        if (variants.changes_photos()) {
            if (!variants.make(photo, labels.boxes, changed, boxes))
                continue;
            dlib::assign_image(level0, changed);
        } else {
            velmar::load_grey(photo, level0);
        }
        dlib::pyramid_up(level0, level1, dlib::pyramid_down<2>());
        const dlib::array2d<unsigned char>* level_images[] = {&level0, &level1};

        std::vector<dlib::rectangle> faces[2], ignored[2];
        for (unsigned level = 0; level < 2; ++level)
            velmar::select_faces(boxes, level, face_rule{}, faces[level], ignored[level]);

        std::vector<scored_rect> hits;
        if (options.singles)
            frontal(level0, hits);
        singles[0].tally.add_image(faces[0], ignored[0], hits);
        for (std::size_t m = 0; m < models.size() && options.singles; ++m) {
            const unsigned level = roles[m].level;
            models[m](*level_images[level], hits);
            singles[1 + 2 * m].tally.add_image(faces[level], ignored[level], hits);
            std::vector<dlib::rectangle> own, others;
            velmar::select_faces(boxes, level, roles[m].rule, own, others);
            singles[2 + 2 * m].tally.add_image(own, others, hits);
        }

        const velmar::level_results kept = velmar::detect_levels(pipeline, level0);
        const velmar::level_results frontal_kept = velmar::detect_levels(frontal_levels, level0);
        // Each label's faces of this photo, the other boxes ignored; the same
        // for every setting.
        std::vector<std::vector<dlib::rectangle>> of_label(label_rows.size()),
            others(label_rows.size());
        for (std::size_t l = 0; l < label_rows.size(); ++l)
            select_group(boxes, label_rows[l].rules, of_label[l], others[l]);
        std::vector<scored_rect> default_hits;
        for (std::size_t s = 0; s < settings.size(); ++s) {
            const auto found_faces = pipeline_faces(kept, settings[s].small, settings[s].very_small);
            const auto frontal_faces =
                pipeline_faces(frontal_kept, settings[s].small, settings[s].very_small);
            const auto found = scored(found_faces);
            const auto frontal_found = scored(frontal_faces);
            const long least_side = smallest_file_side(settings[s].small);
            for (std::size_t l = 0; l < label_rows.size(); ++l) {
                std::vector<dlib::rectangle> missed;
                label_rows[l].pipeline[s].add_image(of_label[l], others[l], found, &missed);
                label_rows[l].too_small[s] += std::count_if(
                    missed.begin(), missed.end(), [&](const dlib::rectangle& face) {
                        return std::max(face.width(), face.height()) < static_cast<unsigned long>(least_side);
                    });
                add_faces_under_other_boxes(missed, found, label_rows[l].boxed[s]);
                label_rows[l].frontal[s].add_image(of_label[l], others[l], frontal_found);
                add_faces_under_other_boxes(of_label[l], frontal_found, label_rows[l].held[s]);
            }
            if (settings[s].small && !settings[s].very_small) {
                std::vector<dlib::rectangle> missed;
                pipelines[2 * s].tally.add_image(faces[0], ignored[0], found, &missed);
                for (const auto& r : missed)
                    lists << "- missed: " << labels.filename << " " << format_rect(r) << "\n";
                default_hits = found;
                std::vector<dlib::rectangle> every_box = faces[0];
                every_box.insert(every_box.end(), ignored[0].begin(), ignored[0].end());
                const auto false_found = velmar::false_hits_of(faces[0], ignored[0], found_faces);
                for (const auto& hit : false_found)
                    lists << "- false: " << labels.filename << " " << format_rect(hit.rect) << " "
                          << velmar::model_name(hit.model) << " " << hit.confidence << "\n";
                if (kept_crops > 0 && !false_found.empty() && changed.size() == 0)
                    velmar::load_image(changed, photo);
                pipeline_false.add_image(level0.size(), false_found, every_box, &changed);
                frontal_false.add_image(level0.size(),
                                        velmar::false_hits_of(faces[0], ignored[0], frontal_faces),
                                        every_box, nullptr);
            } else {
                pipelines[2 * s].tally.add_image(faces[0], ignored[0], found);
            }
            pipelines[2 * s + 1].tally.add_image(faces[0], ignored[0], frontal_found);
        }
        if (!options.draw.empty())
            draw_photo(photo, changed, options.draw, faces[0], default_hits);
        if (++done % 50 == 0)
            std::cerr << "evaluated " << done << " of " << picked.size() << " images" << std::endl;
    }

    std::cout << "## " << std::filesystem::path(options.dataset).filename().string() << ": "
              << picked.size() - variants.not_placed() << " images\n\n"
              << variants.description();
    std::cout
              << "A hit matches a labelled face when dlib's test_box_overlap(0.5) holds; one hit per face; "
                 "hits on ignore boxes are not counted.\n\n"
              << "### Single detectors\n\n";
    if (options.singles)
        print_table(std::cout, singles);
    else
        std::cout << "(not measured: --no-singles)\n";
    std::cout << "\n### Detector pipeline and the frontal model on the same levels\n\n";
    print_table(std::cout, pipelines);
    std::cout << "\n### False hits per megapixel (small on)\n\n"
                 "A false hit matches no labelled face and overlaps no ignore box; it lies away "
                 "from every box when it touches none, labelled or ignored.\n\n";
    print_false_hit_table(std::cout, pipeline_false, frontal_false);
    if (!options.montage.empty())
        pipeline_false.write_montages(options.montage);
    if (!label_rows.empty()) {
        std::cout << "\n### Recall per label" << (options.turned ? " and per turn" : "") << "\n\n";
        print_label_table(std::cout, label_rows, setting_names);
        std::cout << "\n### Where the boxes lie on the faces they cover but do not match\n\n"
                     "Median (quartiles) of the overlap the match tests against 0.5, of the box "
                     "centre's shift right and down, and of its width, in face widths.\n\n";
        print_offset_table(std::cout, label_rows, setting_names);
    }

    if (options.with_lists) {
        const std::string heading = "\n### Faces missed and false detections (Detector, small on)\n\n";
        if (options.lists.empty()) {
            std::cout << heading << lists.str();
        } else {
            std::ofstream file(options.lists);
            file << heading << lists.str();
            if (!file)
                throw std::runtime_error("cannot write " + options.lists);
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        velmar::evaluate_options options;
        if (!velmar::parse_evaluate_options(argc, argv, options))
            return 2;
        return run(options);
    } catch (const std::exception& e) {
        std::cerr << "evaluate_faces: " << e.what() << "\n";
        return 1;
    }
}
