// The smallest face wanted: a photo searched reduced finds its faces where
// the photo of that reduced size finds them, for either engine.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <dlib/image_io.h>

#include "detection/face_search.h"
#include "imageio/reduce_image.h"

namespace {

using velmar::search_engine;

const std::string photo_file = std::string(VELMAR_SAMPLES_DIR) + "/2008_002506.jpg";

// The photo with each pixel repeated `times` times across and down.
template <typename pixel>
void enlarge(const dlib::array2d<pixel>& in, long times, dlib::array2d<pixel>& out)
{
    out.set_size(in.nr() * times, in.nc() * times);
    for (long r = 0; r < out.nr(); ++r)
        for (long c = 0; c < out.nc(); ++c)
            out[r][c] = in[r / times][c / times];
}

velmar::search_models models_for(search_engine engine)
{
    velmar::search_models models;
    if (engine == search_engine::neural)
        models.net = std::make_shared<const velmar::face_net>(
            velmar::load_face_net(std::string(VELMAR_DLIB_MODELS_DIR) + "/" + velmar::neural_model_file));
    else
        models.bank = std::make_shared<const velmar::model_bank>(
            velmar::load_model_bank(VELMAR_MODELS_DIR, velmar::level_options{false, false}));
    return models;
}

}  // namespace

TEST(SmallestFace, ALargerPhotoSearchedReducedGivesThePhotosFacesScaledUp)
{
    for (const search_engine engine : {search_engine::hog, search_engine::neural}) {
        SCOPED_TRACE(engine == search_engine::neural ? "neural" : "hog");
        const velmar::search_models models = models_for(engine);
        velmar::decoded_photo photo, big;
        dlib::load_image(photo.colour, photo_file);
        dlib::assign_image(photo.grey, photo.colour);
        photo.width = big.width = photo.colour.nc();
        photo.height = big.height = photo.colour.nr();
        // Four times larger: reduced by 80/320 it is the photo again.
        enlarge(photo.colour, 4, big.colour);
        enlarge(photo.grey, 4, big.grey);
        big.width *= 4;
        big.height *= 4;

        velmar::search_options at_own_size;
        at_own_size.engine = engine;
        at_own_size.levels = {false, false};
        const auto expected = velmar::face_search(models, at_own_size).find(photo, 2);
        const velmar::search_options reduced = velmar::options_for_min_face(engine, 320);
        ASSERT_EQ(reduced.min_face, 320);
        const auto found = velmar::face_search(models, reduced).find(big, 2);
        ASSERT_FALSE(expected.empty());
        ASSERT_EQ(found.size(), expected.size());
        for (std::size_t i = 0; i < found.size(); ++i) {
            const dlib::rectangle& e = expected[i].rect;
            EXPECT_EQ(found[i].rect, dlib::rectangle(e.left() * 4, e.top() * 4, e.right() * 4 + 3, e.bottom() * 4 + 3));
            EXPECT_EQ(found[i].confidence, expected[i].confidence);
            EXPECT_EQ(found[i].model, expected[i].model);
        }
        // Nothing is reduced at 80 and below.
        EXPECT_EQ(velmar::options_for_min_face(engine, 80).min_face, 0);
    }
}

// Each output pixel is the mean of the cell it covers, rounded.
TEST(SmallestFace, ReductionAveragesEachCell)
{
    dlib::array2d<unsigned char> in(3, 5), out;
    const unsigned char values[3][5] = {{0, 10, 20, 30, 40}, {1, 11, 21, 31, 41}, {255, 255, 0, 0, 7}};
    for (long r = 0; r < 3; ++r)
        for (long c = 0; c < 5; ++c)
            in[r][c] = values[r][c];
    velmar::reduce_image(in, 0.4, out);  // 5 x 3 to 2 x 1
    ASSERT_EQ(out.nc(), 2);
    ASSERT_EQ(out.nr(), 1);
    // Columns 0-2 (c * 2 / 5 == 0) and 3-4, all three rows.
    EXPECT_EQ(out[0][0], (0 + 10 + 20 + 1 + 11 + 21 + 255 + 255 + 0 + 4) / 9);
    EXPECT_EQ(out[0][1], (30 + 40 + 31 + 41 + 0 + 7 + 3) / 6);
}
