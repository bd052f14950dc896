// The detection budget: the memory a detection at the chosen levels takes,
// and the check that refuses an image before it is decoded.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <dlib/image_loader/image_loader.h>

#include "detection/image_budget.h"

// Checks how the memory estimate orders the level choices, then runs the check built from a budget
// and a level choice over a table of image sizes. That check is a callable taking width and height
// that throws dlib::image_load_error on refusal, so no image is ever created here.
TEST(ImageBudget, MemoryEstimateGrowsWithThePixelsAndTheFinestLevel)
{
    const std::uint64_t mp = 1000000;
    EXPECT_LT(velmar::detection_bytes(mp, {false, false}), velmar::detection_bytes(2 * mp, {false, false}));
    EXPECT_LT(velmar::detection_bytes(mp, {false, false}), velmar::detection_bytes(mp, {true, false}));
    EXPECT_LT(velmar::detection_bytes(mp, {true, false}), velmar::detection_bytes(mp, {false, true}));
    // The finer level alone sets the estimate: adding small to very small costs nothing more.
    EXPECT_EQ(velmar::detection_bytes(mp, {true, true}), velmar::detection_bytes(mp, {false, true}));
}

TEST(ImageBudget, RefusesByPixelsAndByTheMemoryOfTheChosenLevels)
{
    struct row {
        long width, height;
        bool small, very_small;
        std::uint64_t max_pixels, max_bytes;
        std::string reason;  // "" when accepted
    };
    const std::uint64_t gb = 1'000'000'000;
    // Both limits are inclusive: 10000 x 10000 is exactly 100'000'000 pixels and passes, one more
    // row is refused. In the 40 MP rows, gb / 2 is 500 MB, enough for 480 MB but not for 960 MB,
    // which the message rounds to 1.0 GB.
    const std::vector<row> rows = {
        {10000, 10000, false, false, 100'000'000, 100 * gb, ""},
        {10000, 10001, false, false, 100'000'000, 100 * gb, "is 100010000 pixels, more than the 100000000"},
        {1, 1, true, true, 1, 1 * gb, ""},
        {1, 2, false, false, 1, 1 * gb, "more than the 1 allowed"},
        // 40 MP: 0.48 GB at level 0, 0.96 GB at level 1, 2.88 GB at level 2.
        {8000, 5000, false, false, 100'000'000, gb / 2, ""},
        {8000, 5000, true, false, 100'000'000, gb / 2, "for small faces needs about 1.0 GB"},
        {8000, 5000, true, false, 100'000'000, 1 * gb, ""},
        {8000, 5000, false, true, 100'000'000, 2 * gb, "for very small faces needs about 2.9 GB"},
        {8000, 5000, true, true, 100'000'000, 3 * gb, ""},
    };
    for (const auto& r : rows) {
        std::string reason;
        try {
            velmar::budget_check({r.max_pixels, r.max_bytes}, {r.small, r.very_small})(r.width, r.height);
        } catch (const dlib::image_load_error& e) {
            reason = e.what();
        }
        // Searching for an empty string always succeeds, so accepted rows need an exact comparison
        // instead.
        if (r.reason.empty())
            EXPECT_EQ(reason, "") << r.width << " x " << r.height;
        else
            EXPECT_NE(reason.find(r.reason), std::string::npos) << reason;
    }
    EXPECT_EQ(velmar::default_image_budget().max_pixels, velmar::default_max_pixels);
    EXPECT_GT(velmar::default_image_budget().max_bytes, 0u);
}
