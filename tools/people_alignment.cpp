// How the faces the YuNet engine finds group by person with two ways of
// aligning the descriptor's chip: dlib's 5-point landmarks on the face's box
// (what velmar-find --people does), or the net's own five points (eyes, nose
// tip, mouth corners) mapped by a similarity onto where they fall on average
// in dlib's chips. The average is taken over CFP's training split (frontal
// photos); the groupings are scored on its test split, frontal and profile
// photos, by BCubed against CFP's subjects (recognition/people_grouping.h),
// each labelled face found (overlap of at least half with its label) once.
//
//   people_alignment CFP_FOLDER MODELS_FOLDER [THRESHOLD...]
//
// Prints the template and one Markdown row per way, photo set and threshold.

#include <algorithm>
#include <array>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <stdexcept>

#include <dlib/image_transforms.h>

#include "dataset_subset.h"
#include "detection/yunet_finder.h"
#include "imageio/load_image.h"
#include "neural/descriptor_net.h"
#include "neural/descriptor_net_run.h"
#include "recognition/face_describer.h"
#include "recognition/people_grouping.h"

namespace {

// One labelled face of the CFP table. The box is in the pixels of the photo file and serves only
// to pick the right detection, while the subject number is the truth the groupings are scored
// against.
struct labelled_photo {
    std::string path;
    std::string set;  // frontal or profile
    int subject;
    dlib::rectangle box;
};

// Reads the CSV table once per call and keeps the rows of one split, in table order. Columns are
// found by their header name, so their order in the file doesn't matter. An unreadable or empty
// table throws instead of giving an empty list.
std::vector<labelled_photo> read_photos(const std::string& cfp, const std::string& split)
{
    const std::string table = cfp + "/turned_faces_metadata.csv";
    std::ifstream in(table);
    std::string line;
    if (!in || !std::getline(in, line))
        throw std::runtime_error("cannot read " + table);
    const std::vector<std::string> header = velmar::split_fields(line);
    const auto at = [&](const char* name) { return velmar::column_index(header, name, table); };
    const std::size_t file = at("file"), split_at = at("cfp_split"), set = at("cfp_set"),
                      subject = at("cfp_subject"), left_at = at("left"), top_at = at("top"),
                      width_at = at("width"), height_at = at("height");
    std::vector<labelled_photo> photos;
    while (std::getline(in, line)) {
        const std::vector<std::string> f = velmar::split_fields(line);
        // A row with more or fewer fields than the header, such as a blank line, is passed over.
        // Testing this first keeps the indexing by column within range, and rows of other splits
        // never reach the number parsing.
        if (f.size() != header.size() || f[split_at] != split)
            continue;
        const long left = std::stol(f[left_at]), top = std::stol(f[top_at]);
        // dlib's rectangles include their right and bottom edges, hence the - 1: left 10 and width
        // 100 give right 109, which dlib again counts as 100 pixels wide.
        photos.push_back({cfp + "/" + f[file], f[set], std::stoi(f[subject]),
                          dlib::rectangle(left, top, left + std::stol(f[width_at]) - 1,
                                          top + std::stol(f[height_at]) - 1)});
    }
    return photos;
}

// Intersection over union. Two 100 x 100 boxes shifted by 50 pixels share 5000 of 15000 pixels,
// which gives 0.33. Boxes that don't touch have an empty intersection of area 0 and so score 0.
double iou(const dlib::rectangle& a, const dlib::rectangle& b)
{
    const double inside = a.intersect(b).area();
    return inside / (a.area() + b.area() - inside);
}

// The found face over the photo's label, if one overlaps it by half.
bool labelled_face(const velmar::yunet_net& net, const labelled_photo& p, velmar::yunet_buffers& buffers,
                   dlib::array2d<dlib::rgb_pixel>& image, velmar::yunet_face& out)
{
    // The photo stays in the caller's image after the return, also when no face matches. The chips
    // are later cut from that same image, so it must not be reloaded or changed in between.
    velmar::load_image(image, p.path);
    // Starting at the limit makes one variable serve as both threshold and best so far. With >=
    // below, an overlap of exactly 0.5 still counts, and of two equal overlaps the later face
    // wins. Without a match, out is left untouched.
    double best = 0.5;
    bool found = false;
    for (const velmar::yunet_face& f : velmar::find_yunet_faces(net, image, 40, 1, buffers)) {
        const double overlap = iou(velmar::as_face(f).rect, p.box);
        if (overlap >= best) {
            best = overlap;
            out = f;
            found = true;
        }
    }
    return found;
}

// Copies the points into the vector type dlib's chip_details takes. Their order is kept, which
// matters because template and face are paired index by index.
std::vector<dlib::dpoint> points_of(const velmar::yunet_face& f)
{
    return std::vector<dlib::dpoint>(f.points.begin(), f.points.end());
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::cerr << "usage: people_alignment CFP_FOLDER MODELS_FOLDER [THRESHOLD...]\n";
        return 2;
    }
    const std::string cfp = argv[1], models = argv[2];
    std::vector<double> thresholds;
    for (int i = 3; i < argc; ++i)
        thresholds.push_back(std::stod(argv[i]));
    // Without thresholds on the command line three are tried, so the table gets 2 photo sets x 2
    // ways x 3 thresholds = 12 rows.
    if (thresholds.empty())
        thresholds = {0.5, 0.55, 0.6};
    try {
        const velmar::yunet_net net = velmar::load_yunet(models + "/" + velmar::yunet_model_file);
        const dlib::shape_predictor landmarks =
            velmar::load_landmarks(models + "/" + velmar::landmarks_model_file);
        const velmar::descriptor_net describer =
            velmar::load_descriptor_net(models + "/" + velmar::descriptor_model_file);
        const velmar::conv_kernels& kernels = velmar::best_conv_kernels();
        // These buffers and the image below are shared by the training and the test pass, so the
        // passes must run one after the other.
        velmar::yunet_buffers buffers;
        velmar::descriptor_buffers maps;
        dlib::array2d<dlib::rgb_pixel> image;
        // Captures the image by reference, so it is valid only for a face found in the photo that
        // labelled_face loaded last. Both passes use it, which ties the template to the very chips
        // the first way describes.
        const auto landmark_chip = [&](const velmar::yunet_face& f) {
            return dlib::get_face_chip_details(landmarks(image, velmar::as_face(f).rect),
                                               velmar::descriptor_chip_side, velmar::chip_padding);
        };

        // Where the net's points fall in dlib's chips, on average.
        std::array<dlib::dpoint, 5> sum{};
        long counted = 0;
        for (const labelled_photo& p : read_photos(cfp, "train")) {
            velmar::yunet_face f;
            // The set is tested first, so profile photos are neither loaded nor searched in this
            // pass. Frontal photos without a matching face add nothing to the average either.
            if (p.set != "frontal" || !labelled_face(net, p, buffers, image, f))
                continue;
            // Maps photo coordinates to chip coordinates. Averaging after this mapping removes
            // each face's place, size and tilt in its photo, which leaves positions that can be
            // compared between faces.
            const dlib::point_transform_affine to_chip = dlib::get_mapping_to_chip(landmark_chip(f));
            const std::vector<dlib::dpoint> points = points_of(f);
            for (std::size_t k = 0; k < 5; ++k)
                sum[k] += to_chip(points[k]);
            ++counted;
        }
        std::vector<dlib::dpoint> chip_points;
        std::cout << "The net's five points in dlib's " << velmar::descriptor_chip_side << "-pixel chips, over "
                  << counted << " training faces:";
        for (const dlib::dpoint& s : sum) {
            // The mean position of one point, stored in the net's order. The unrounded value is
            // kept for the alignment, and only the printed one is cut to a decimal.
            chip_points.push_back(s / static_cast<double>(counted));
            std::cout << std::fixed << std::setprecision(1) << " (" << chip_points.back().x() << ", "
                      << chip_points.back().y() << ")";
        }
        std::cout << "\n\n";

        // Both descriptors of each labelled face of the test split.
        std::vector<velmar::face_descriptor> by_landmarks, by_points;
        // Grows in step with both descriptor lists and the sets: index i is the same face in all
        // four. Anything that skips a face must do so before the first push_back.
        std::vector<int> subjects;
        std::vector<std::string> sets;
        std::size_t photos = 0;
        for (const labelled_photo& p : read_photos(cfp, "test")) {
            // Counted before the search, so the total at the end includes photos whose face was
            // not found. Comparing it with the faces scored shows how many were missed.
            ++photos;
            velmar::yunet_face f;
            if (!labelled_face(net, p, buffers, image, f))
                continue;
            dlib::matrix<dlib::rgb_pixel> chip;
            dlib::extract_image_chip(image, landmark_chip(f), chip);
            by_landmarks.push_back(velmar::describe_chip(describer, chip, kernels, &maps));
            // dlib fits the similarity (turn, scale and shift) that best carries the template onto
            // this face's points. Five point pairs are more than it can match exactly, so the
            // remainder is spread by least squares.
            const dlib::chip_details aligned(chip_points, points_of(f),
                                             dlib::chip_dims(velmar::descriptor_chip_side,
                                                             velmar::descriptor_chip_side));
            // Overwrites the first chip, which has been described by now. Both chips come from the
            // same photo and go through the same net and kernels, so only the alignment differs
            // between the two descriptors.
            dlib::extract_image_chip(image, aligned, chip);
            by_points.push_back(velmar::describe_chip(describer, chip, kernels, &maps));
            subjects.push_back(p.subject);
            sets.push_back(p.set);
        }

        std::cout << "| chip aligned by | photos | faces scored | threshold | persons | precision | recall | "
                     "BCubed F |\n|---|---|---:|---:|---:|---:|---:|---:|\n";
        for (const std::string& which : {std::string("frontal"), std::string("frontal and profile")}) {
            std::vector<std::size_t> chosen;
            // The frontal run keeps only frontal faces, while the other run takes every face of
            // the split, whatever its set.
            for (std::size_t i = 0; i < sets.size(); ++i)
                if (which != "frontal" || sets[i] == "frontal")
                    chosen.push_back(i);
            // The pairs hold pointers, so neither descriptor list is copied just to loop over the
            // two ways.
            for (const auto& [name, all] : {std::pair<const char*, const std::vector<velmar::face_descriptor>*>{
                                                "dlib's landmarks on the box", &by_landmarks},
                                            {"the net's five points", &by_points}}) {
                std::vector<velmar::face_descriptor> faces;
                std::vector<int> truth;
                // Faces and truth are filled from the same indices, because the scoring compares
                // group and subject position by position.
                for (const std::size_t i : chosen) {
                    faces.push_back((*all)[i]);
                    truth.push_back(subjects[i]);
                }
                for (const double t : thresholds) {
                    const std::vector<int> groups = velmar::group_people(faces, t);
                    const velmar::bcubed_score s = velmar::bcubed(groups, truth);
                    // The highest group number is reported as the number of persons. The empty
                    // case is handled apart because max_element then returns the end iterator,
                    // which must not be dereferenced.
                    const int persons = groups.empty() ? 0 : *std::max_element(groups.begin(), groups.end());
                    // The fixed notation set while printing the template still holds here, so a
                    // threshold of 0.5 prints as 0.50 and the scores get three decimals.
                    std::cout << std::setprecision(3) << "| " << name << " | " << which << " | " << faces.size()
                              << " | " << std::setprecision(2) << t << " | " << persons << " | "
                              << std::setprecision(3) << s.precision << " | " << s.recall << " | " << s.f << " |\n";
                }
            }
        }
        std::cout << "\n" << photos << " test photos.\n";
    } catch (const std::exception& e) {
        std::cerr << "people_alignment: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
