#include "raw_decoder.h"

#include <memory>
#include <string>
#include <vector>

#include <libraw.h>

#include <dlib/image_loader/image_loader.h>

namespace velmar {

namespace {

constexpr long long largest_raw_file = 2LL << 30;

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

}  // namespace

void decode_raw(image_file& in, image_sink& out)
{
    const long long size = in.size();
    if (size > largest_raw_file)
        throw dlib::image_load_error("camera raw: the file is larger than 2 GiB");
    std::vector<char> bytes(static_cast<std::size_t>(size));
    in.rewind();
    if (in.sgetn(bytes.data(), size) != size)
        throw dlib::image_load_error("damaged camera raw: " + ends_early_message());

    const auto raw = std::make_unique<LibRaw>(LIBRAW_OPTIONS_NONE);
    int data_errors = 0;
    raw->set_dataerror_handler(on_data_error, &data_errors);
    libraw_output_params_t& params = raw->imgdata.params;
    params.use_camera_wb = 1;
    params.output_bps = 8;
    params.user_flip = 0;
    check(raw->open_buffer(bytes.data(), bytes.size()));
    const long width = raw->imgdata.sizes.width, height = raw->imgdata.sizes.height;
    out.start(width, height);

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
