// velmar-find --upright on photos stored turned, with the EXIF orientation a
// camera writes, against the faces of the upright photo mapped into the
// stored grid by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>

#include <dlib/data_io.h>
#include <dlib/image_io.h>

#include "detection/face_finder.h"
#include "detection/model_bank.h"
#include "tests/support/jpeg_orientation.h"
#include "tests/support/spawn_program.h"
#include "tests/support/temp_dir.h"

namespace {

using gray = dlib::array2d<unsigned char>;

// How a camera stores an upright picture for orientation 6, 8 and 3: turned
// a quarter counter-clockwise, a quarter clockwise, half round.
gray stored_for(const gray& upright, int orientation)
{
    const long w = upright.nc(), h = upright.nr();
    gray stored(orientation == 3 ? h : w, orientation == 3 ? w : h);
    for (long y = 0; y < stored.nr(); ++y)
        for (long x = 0; x < stored.nc(); ++x)
            stored[y][x] = orientation == 6 ? upright[x][w - 1 - y]
                           : orientation == 8 ? upright[h - 1 - x][y]
                                              : upright[h - 1 - y][w - 1 - x];
    return stored;
}

// The same box in the stored grid, for an upright picture of w x h pixels.
dlib::rectangle box_in_stored(const dlib::rectangle& r, int orientation, long w, long h)
{
    if (orientation == 6)
        return {r.top(), w - 1 - r.right(), r.bottom(), w - 1 - r.left()};
    if (orientation == 8)
        return {h - 1 - r.bottom(), r.left(), h - 1 - r.top(), r.right()};
    return {w - 1 - r.right(), h - 1 - r.bottom(), w - 1 - r.left(), h - 1 - r.top()};
}

int run_find(const std::vector<std::string>& args, const std::string& out_path)
{
    std::vector<std::string> argv_text = {VELMAR_FIND_PROGRAM};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    return spawn_program(argv_text, "", out_path, "");
}

std::vector<dlib::rectangle> dataset_boxes(const std::string& path)
{
    dlib::image_dataset_metadata::dataset data;
    dlib::image_dataset_metadata::load_image_dataset_metadata(data, path);
    std::vector<dlib::rectangle> boxes;
    for (const auto& box : data.images.at(0).boxes)
        boxes.push_back(box.rect);
    return boxes;
}

}  // namespace

TEST(VelmarFindUpright, SidewaysPhotosGiveTheUprightFacesInTheStoredGrid)
{
    temp_dir dir;
    gray photo;
    dlib::load_image(photo, std::string(VELMAR_SAMPLES_DIR) + "/2009_004587.jpg");
    const velmar::level_options levels{false, false};
    const velmar::model_bank bank = velmar::load_model_bank(VELMAR_MODELS_DIR, levels);

    for (const int orientation : {6, 8, 3}) {
        const std::string path = dir.file("turned" + std::to_string(orientation) + ".jpg");
        save_jpeg_with_orientation(stored_for(photo, orientation), path, orientation);
        // The oracle: the decoded stored pixels turned upright by hand.
        gray stored;
        dlib::load_image(stored, path);
        const int back = orientation == 6 ? 8 : orientation == 8 ? 6 : 3;
        const gray upright = stored_for(stored, back);
        ASSERT_EQ(upright.nc(), photo.nc());
        std::vector<dlib::rectangle> expected;
        for (const auto& face : velmar::find_faces(bank, upright))
            expected.push_back(box_in_stored(face.rect, orientation, upright.nc(), upright.nr()));
        ASSERT_GE(expected.size(), 2u) << "the upright photo shows two faces";

        const std::string out = dir.file("out.xml");
        ASSERT_EQ(run_find({"-q", "--no-small", "--upright", "--models", VELMAR_MODELS_DIR,
                            "-o", out, path},
                           dir.file("stdout")),
                  0);
        EXPECT_EQ(dataset_boxes(out), expected) << orientation;

        // Off by default: the photo is searched as stored, as the window does.
        std::vector<dlib::rectangle> as_stored;
        for (const auto& face : velmar::find_faces(bank, stored))
            as_stored.push_back(face.rect);
        ASSERT_EQ(run_find({"-q", "--no-small", "--models", VELMAR_MODELS_DIR, "-o", out, path},
                           dir.file("stdout")),
                  0);
        EXPECT_EQ(dataset_boxes(out), as_stored) << orientation;
    }
}
