/*
 * Finds how a photo's stored pixel grid is turned and converts pixels and boxes between that grid
 * and the upright one. The readers choose libexif or the TIFF reader by file format and fall back
 * to 1, as stored, when reading fails. The geometry rests on stored_point: turn_upright asks it
 * for each pixel, to_stored_grid for two opposite corners, and to_upright_grid reuses
 * to_stored_grid with the inverse orientation.
 */
#include "orientation.h"

#include <exception>
#include <memory>

#include <libexif/exif-data.h>

#include "heif_decoder.h"
#include "image_file.h"
#include "tiff_decoder.h"

namespace velmar {

namespace {

// Lets unique_ptr drop the reference to libexif's data on every way out; it is not called for a
// null pointer.
struct exif_data_release {
    void operator()(ExifData* data) const { exif_data_unref(data); }
};

bool is_jpeg(const std::string& path)
{
    try {
        return file_format(path) == image_format::jpeg;
    } catch (const std::exception&) {
        return false;
    }
}

// The orientation tag of the first directory of `data`; 1 when there is
// none, no data or a value outside 1 to 8.
int orientation_in(ExifData* data)
{
    if (!data)
        return 1;
    ExifEntry* entry = exif_content_get_entry(data->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
    // The value is read as a two-byte number, so an entry of another type, or one without a
    // component or data, counts as no orientation.
    if (!entry || entry->format != EXIF_FORMAT_SHORT || entry->components < 1 || !entry->data)
        return 1;
    // EXIF data may be big- or little-endian; read in the wrong order, a 6 would become 1536.
    const int orientation = exif_get_short(entry->data, exif_data_get_byte_order(data));
    return orientation >= 1 && orientation <= 8 ? orientation : 1;
}

// The orientation in the EXIF block of the JPEG file at `path`.
int exif_orientation_of_jpeg(const std::string& path)
{
    const std::unique_ptr<ExifData, exif_data_release> data(exif_data_new_from_file(path.c_str()));
    return orientation_in(data.get());
}

}  // namespace

int jpeg_orientation(const std::string& path)
{
    return is_jpeg(path) ? exif_orientation_of_jpeg(path) : 1;
}

int photo_orientation(const std::string& path)
{
    try {
        image_file file(path);
        char head[format_head_size] = {};
        const image_format format =
            format_of(head, static_cast<std::size_t>(file.sgetn(head, sizeof head)));
        if (format == image_format::jpeg)
            return exif_orientation_of_jpeg(path);
        if (format == image_format::tiff)
            return tiff_orientation(file);
        if (format != image_format::heif)
            return 1;
        // An empty block becomes a null pointer below, which orientation_in turns into 1.
        const std::string block = heif_exif_block(file);
        const std::unique_ptr<ExifData, exif_data_release> data(
            block.empty() ? nullptr
                          : exif_data_new_from_data(reinterpret_cast<const unsigned char*>(block.data()),
                                                    static_cast<unsigned>(block.size())));
        return orientation_in(data.get());
    } catch (const std::exception&) {
        return 1;
    }
}

dlib::point stored_point(int orientation, long x, long y, long stored_width, long stored_height)
{
    const long w = stored_width - 1;
    const long h = stored_height - 1;
    // For example, a stored image of 4 x 3 pixels with orientation 6 has w = 3 and h = 2, and is 3
    // x 4 upright; its upright top left (0, 0) comes from stored (0, 2), the bottom left.
    // Orientation 1 takes the default branch.
    switch (orientation) {
    case 2: return {w - x, y};
    case 3: return {w - x, h - y};
    case 4: return {x, h - y};
    case 5: return {y, x};
    case 6: return {y, h - x};
    case 7: return {w - y, h - x};
    case 8: return {w - y, x};
    default: return {x, y};
    }
}

void turn_upright(const dlib::array2d<unsigned char>& stored, int orientation,
                  dlib::array2d<unsigned char>& upright)
{
    const bool across = orientation >= 5;
    // Orientations 5 to 8 swap rows and columns. `upright` is resized before `stored` is read, so
    // the two must be different arrays.
    upright.set_size(across ? stored.nc() : stored.nr(), across ? stored.nr() : stored.nc());
    for (long y = 0; y < upright.nr(); ++y)
        for (long x = 0; x < upright.nc(); ++x) {
            const dlib::point from = stored_point(orientation, x, y, stored.nc(), stored.nr());
            upright[y][x] = stored[from.y()][from.x()];
        }
}

dlib::rectangle to_stored_grid(const dlib::rectangle& upright_box, int orientation,
                               long stored_width, long stored_height)
{
    // Boxes may reach past the image's edges; the mapping is affine, so the
    // corners map to corners all the same.
    const dlib::point a = stored_point(orientation, upright_box.left(), upright_box.top(),
                                       stored_width, stored_height);
    const dlib::point b = stored_point(orientation, upright_box.right(), upright_box.bottom(),
                                       stored_width, stored_height);
    // Turning or mirroring can swap which corner is left or top, so the edges are sorted again.
    // With orientation 2 and a width of 10, columns 1 to 3 map to 8 and 6, giving a box from 6 to
    // 8.
    return dlib::rectangle(std::min(a.x(), b.x()), std::min(a.y(), b.y()),
                           std::max(a.x(), b.x()), std::max(a.y(), b.y()));
}

dlib::rectangle to_upright_grid(const dlib::rectangle& stored_box, int orientation,
                                long stored_width, long stored_height)
{
    // The stored grid is the upright image seen with the inverse
    // orientation: 6 and 8 undo each other, every other one undoes itself.
    const int back = orientation == 6 ? 8 : orientation == 8 ? 6 : orientation;
    const bool across = orientation >= 5 && orientation <= 8;
    // The upright image plays the stored one here, so its size is passed, with the sides swapped
    // for 5 to 8. With a stored 4 x 3 image and orientation 6, stored (0, 2) goes through
    // orientation 8 with size 3 x 4 and comes back to upright (0, 0).
    return to_stored_grid(stored_box, back, across ? stored_height : stored_width,
                          across ? stored_width : stored_height);
}

}  // namespace velmar
