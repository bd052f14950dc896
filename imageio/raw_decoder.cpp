#include "raw_decoder.h"

#include <memory>
#include <string>

#include <libraw.h>
#include <omp.h>

#include <dlib/image_loader/image_loader.h>

namespace velmar {

namespace {

// The fewest bytes a raw picture's data can take per pixel of its sensor:
// lossless and packed codings spend a bit or more on each, lossy DNG far more
// than this. A file smaller than that for the picture it claims is damaged,
// and is refused before LibRaw decodes a picture of that size from nothing.
constexpr double least_bytes_per_pixel = 1.0 / 64;

struct processed_release {
    void operator()(libraw_processed_image_t* image) const { LibRaw::dcraw_clear_mem(image); }
};

void check(int status)
{
    if (status != LIBRAW_SUCCESS)
        throw dlib::image_load_error(std::string("damaged camera raw: ") + libraw_strerror(status));
}

// Counts the damaged stretches LibRaw meets while reading the raw data
// (instead of its default, a line on standard error).
void on_data_error(void* data, const char*, const int)
{
    ++*static_cast<int*>(data);
}

// LibRaw runs parts of its decoding on an OpenMP team. An exception thrown
// there (LibRaw throws when an allocation fails, as it may under an
// address-space limit) cannot leave the team and ends the whole process; on
// the calling thread alone it comes back to us as an error for this photo.
// The team size is this thread's own setting, restored on the way out.
class calling_thread_only {
public:
    calling_thread_only() : before_(omp_get_max_threads()) { omp_set_num_threads(1); }
    ~calling_thread_only() { omp_set_num_threads(before_); }
    calling_thread_only(const calling_thread_only&) = delete;
    calling_thread_only& operator=(const calling_thread_only&) = delete;

private:
    int before_;
};

}  // namespace

void decode_raw(image_file& in, image_sink& out)
{
    const long long size = in.size();
    // LibRaw reads what it needs from the open file itself, so memory
    // follows the picture, not the file's size.
    LibRaw_bigfile_datastream stream(("/proc/self/fd/" + std::to_string(in.descriptor())).c_str());
    if (!stream.valid())
        throw dlib::image_load_error("camera raw: cannot read the file");

    const auto raw = std::make_unique<LibRaw>(LIBRAW_OPTIONS_NONE);
    int data_errors = 0;
    raw->set_dataerror_handler(on_data_error, &data_errors);
    libraw_output_params_t& params = raw->imgdata.params;
    params.use_camera_wb = 1;
    params.output_bps = 8;
    params.user_flip = 0;
    if (const int opened = raw->open_datastream(&stream); opened == LIBRAW_FILE_UNSUPPORTED)
        throw not_camera_raw(std::string("camera raw: ") + libraw_strerror(opened));
    else
        check(opened);
    const double sensor_pixels = static_cast<double>(raw->imgdata.sizes.raw_width) *
                                 static_cast<double>(raw->imgdata.sizes.raw_height);
    if (static_cast<double>(size) < sensor_pixels * least_bytes_per_pixel)
        throw dlib::image_load_error("damaged camera raw: " + std::to_string(size) +
                                     " bytes cannot hold the " + std::to_string(raw->imgdata.sizes.raw_width) +
                                     " x " + std::to_string(raw->imgdata.sizes.raw_height) + " picture it claims");
    const long width = raw->imgdata.sizes.width, height = raw->imgdata.sizes.height;
    out.start(width, height);

    const calling_thread_only one_thread;
    check(raw->unpack());
    check(raw->dcraw_process());
    if (data_errors > 0)
        throw dlib::image_load_error("damaged camera raw: the raw data is damaged or ends early");
    int status = LIBRAW_SUCCESS;
    const std::unique_ptr<libraw_processed_image_t, processed_release> image(
        raw->dcraw_make_mem_image(&status));
    check(status);
    if (!image || image->type != LIBRAW_IMAGE_BITMAP || image->width != width || image->height != height ||
        image->bits != 8 || (image->colors != 1 && image->colors != 3))
        throw dlib::image_load_error("camera raw: a layout other than the one its metadata states");
    const std::size_t row_bytes = static_cast<std::size_t>(width) * image->colors;
    for (long r = 0; r < height; ++r) {
        const unsigned char* row = image->data + row_bytes * static_cast<std::size_t>(r);
        if (image->colors == 1)
            out.grey_row(r, row);
        else
            out.rgb_row(r, row);
    }
}

}  // namespace velmar
