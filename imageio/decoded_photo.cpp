/*
 * Fills a decoded_photo with a single decode of the image file: load_photo picks the colour or the
 * grey picture as the target, and decode runs load_image into it, with a thumbnail sink in between
 * when a side above zero is asked for.
 */
#include "decoded_photo.h"

#include <dlib/image_transforms/assign_image.h>

#include "load_image.h"
#include "orientation.h"
#include "thumbnail_sink.h"

namespace velmar {

namespace {

// Decodes into `image`, through a thumbnail sink when one is wanted.
template <typename image_type>
void decode(image_type& image, decoded_photo& photo, const std::string& path,
            const size_check& check, long thumbnail_side)
{
    dlib_image_sink<image_type> pixels(image, {});
    if (thumbnail_side <= 0) {
        photo.stamp = load_image(pixels, path, check);
        return;
    }
    thumbnail_sink sink(pixels, thumbnail_side);
    photo.stamp = load_image(sink, path, check);
    // Taken only once load_image has returned, so a decode that throws leaves photo.thumbnail as
    // it was.
    sink.take(photo.thumbnail);
}

}  // namespace

void load_photo(decoded_photo& photo, const std::string& path, const size_check& check,
                const photo_wants& wants)
{
    if (wants.colour) {
        decode(photo.colour, photo, path, check, wants.thumbnail_side);
        photo.width = photo.colour.nc();
        photo.height = photo.colour.nr();
        // dlib's own pixel conversion, as a grey decode makes it.
        if (wants.grey)
            dlib::assign_image(photo.grey, photo.colour);
    } else {
        // Without colour, grey is decoded even when wants.grey is false: the size below is read
        // from it.
        decode(photo.grey, photo, path, check, wants.thumbnail_side);
        photo.width = photo.grey.nc();
        photo.height = photo.grey.nr();
    }
    if (wants.orientation)
        photo.orientation = photo_orientation(path);
}

}  // namespace velmar
