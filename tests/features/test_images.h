// Grey test images for the feature tests: random, uniform, step edges and
// dlib's sample photos.
#ifndef VELMAR_TESTS_FEATURES_TEST_IMAGES_H
#define VELMAR_TESTS_FEATURES_TEST_IMAGES_H

#include <string>
#include <vector>

#include <omp.h>

#include <dlib/array2d.h>
#include <dlib/image_io.h>
#include <dlib/rand.h>

namespace velmar_test {

inline dlib::array2d<unsigned char> random_image(long rows, long cols, unsigned seed)
{
    dlib::rand rnd(seed);
    dlib::array2d<unsigned char> img(rows, cols);
    for (long r = 0; r < rows; ++r)
        for (long c = 0; c < cols; ++c)
            img[r][c] = rnd.get_random_8bit_number();
    return img;
}

inline dlib::array2d<unsigned char> uniform_image(long rows, long cols, unsigned char value)
{
    dlib::array2d<unsigned char> img(rows, cols);
    dlib::assign_all_pixels(img, value);
    return img;
}

// A step edge through the middle of the image: `vertical` edges separate a
// left and a right half, the others a top and a bottom half; `first` is the
// intensity of the left (or top) half and `second` of the other.
inline dlib::array2d<unsigned char> step_image(long rows, long cols, bool vertical,
                                               unsigned char first, unsigned char second)
{
    dlib::array2d<unsigned char> img(rows, cols);
    for (long r = 0; r < rows; ++r)
        for (long c = 0; c < cols; ++c)
            img[r][c] = (vertical ? c < cols / 2 : r < rows / 2) ? first : second;
    return img;
}

inline const std::vector<std::string>& sample_photos()
{
    static const std::vector<std::string> names = {
        "2007_007763.jpg", "2008_001009.jpg", "2008_001322.jpg", "2008_002079.jpg",
        "2008_002470.jpg", "2008_002506.jpg", "2008_004176.jpg", "2008_007676.jpg",
        "2009_004587.jpg", "Tom_Cruise_avp_2014_4.jpg", "bald_guys.jpg", "dogs.jpg"};
    return names;
}

inline dlib::array2d<unsigned char> load_sample(const std::string& name)
{
    dlib::array2d<unsigned char> img;
    dlib::load_image(img, std::string(VELMAR_SAMPLES_DIR) + "/" + name);
    return img;
}

// Sets the OpenMP team size for the lifetime of the object.
class team_size_guard {
public:
    explicit team_size_guard(int size) : previous_(omp_get_max_threads())
    {
        omp_set_num_threads(size);
    }
    ~team_size_guard() { omp_set_num_threads(previous_); }
    team_size_guard(const team_size_guard&) = delete;
    team_size_guard& operator=(const team_size_guard&) = delete;

private:
    int previous_;
};

}  // namespace velmar_test

#endif
