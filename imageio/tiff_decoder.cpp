/*
 * Decodes TIFF data through libtiff into RGB rows for an image_sink, and answers questions about a
 * file's signature and tags. Each function that needs libtiff makes its own tiff_reader, which
 * rewinds the file and serves libtiff's reads and seeks through callbacks. The reader keeps the
 * first error, and decode_tiff() and is_camera_raw() check it besides libtiff's own results.
 * Decoding puts an rgba_image on top of the reader and converts one band of rows at a time.
 */
#include "tiff_decoder.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <tiffio.h>

#include <dlib/image_loader/image_loader.h>

namespace velmar {

namespace {

// libtiff's view of an image_file, through its client callbacks. Errors are
// kept (the first one, as libtiff's reason) and never leave a callback as an
// exception.
class tiff_reader {
public:
    explicit tiff_reader(image_file& in) : in_(in)
    {
        in_.rewind();
        TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
        // `this` is both the handlers' data and the client handle, so libtiff holds this object's
        // address while the file is open. A copy would share the handle and close it twice.
        TIFFOpenOptionsSetErrorHandlerExtR(options, on_error, this);
        TIFFOpenOptionsSetWarningHandlerExtR(options, on_warning, this);
        // Mode r reads and m turns off memory mapping, so file data arrives through on_read().
        tiff_ = TIFFClientOpenExt("image", "rm", this, on_read, on_write, on_seek, on_close, on_size,
                                  on_map, on_unmap, options);
        TIFFOpenOptionsFree(options);
    }
    ~tiff_reader()
    {
        if (tiff_)
            TIFFClose(tiff_);
    }
    tiff_reader(const tiff_reader&) = delete;
    tiff_reader& operator=(const tiff_reader&) = delete;

    TIFF* get() const { return tiff_; }
    bool failed() const { return !message_.empty(); }
    // throws: dlib::image_load_error with the first reason libtiff gave, or
    //         `otherwise` when it gave none.
    [[noreturn]] void refuse(const std::string& otherwise) const
    {
        throw dlib::image_load_error("damaged TIFF: " + (message_.empty() ? otherwise : message_));
    }

private:
    static tiff_reader& self(thandle_t handle) { return *static_cast<tiff_reader*>(handle); }

    static int on_error(TIFF*, void* data, const char*, const char* format, va_list args)
    {
        auto& reader = *static_cast<tiff_reader*>(data);
        if (reader.message_.empty()) {
            char text[256];
            std::vsnprintf(text, sizeof text, format, args);
            reader.message_ = text;
        }
        // Non-zero tells libtiff the error is dealt with, so its global handler is not called as
        // well.
        return 1;
    }
    static int on_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

    // A read that the file's end cuts short is damage (libtiff itself
    // only warns of it, and leaves a tag out).
    static tmsize_t on_read(thandle_t handle, void* data, tmsize_t size)
    {
        tiff_reader& reader = self(handle);
        try {
            const auto got = static_cast<tmsize_t>(reader.in_.sgetn(static_cast<char*>(data), size));
            if (got < size && reader.message_.empty())
                reader.message_ = ends_early_message();
            return got;
        } catch (const std::exception& e) {
            if (reader.message_.empty())
                reader.message_ = e.what();
            return -1;
        }
    }
    static tmsize_t on_write(thandle_t, void*, tmsize_t) { return -1; }
    static toff_t on_seek(thandle_t handle, toff_t offset, int whence)
    {
        try {
            const auto from = whence == SEEK_CUR ? std::ios_base::cur
                              : whence == SEEK_END ? std::ios_base::end
                                                   : std::ios_base::beg;
            // toff_t is unsigned, so a backward seek arrives as a huge value; the cast to the
            // signed streamoff turns it back, for example 2^64 - 8 into -8. A failed seek gives
            // -1, the same value the handler below returns.
            const auto at = self(handle).in_.pubseekoff(static_cast<std::streamoff>(offset), from);
            return static_cast<toff_t>(static_cast<std::streamoff>(at));
        } catch (const std::exception&) {
            return static_cast<toff_t>(-1);
        }
    }
    static int on_close(thandle_t) { return 0; }
    static toff_t on_size(thandle_t handle)
    {
        try {
            return static_cast<toff_t>(self(handle).in_.size());
        } catch (const std::exception&) {
            return 0;
        }
    }
    static int on_map(thandle_t, void**, toff_t*) { return 0; }
    static void on_unmap(thandle_t, void*, toff_t) {}

    image_file& in_;
    TIFF* tiff_ = nullptr;
    std::string message_;
};

// libtiff's RGBA conversion state for one image.
class rgba_image {
public:
    explicit rgba_image(const tiff_reader& reader)
    {
        // A layout libtiff does not convert is refused as unsupported; one
        // it cannot read, as damaged.
        char reason[1024] = {};
        // The 1 asks libtiff to stop at the first read error instead of carrying on with the rest
        // of the image.
        if (!TIFFRGBAImageOK(reader.get(), reason) || !TIFFRGBAImageBegin(&image_, reader.get(), 1, reason)) {
            if (reader.failed())
                reader.refuse(reason);
            throw dlib::image_load_error(std::string("TIFF: unsupported layout: ") + reason);
        }
        started_ = true;
    }
    ~rgba_image()
    {
        if (started_)
            TIFFRGBAImageEnd(&image_);
    }
    rgba_image(const rgba_image&) = delete;
    rgba_image& operator=(const rgba_image&) = delete;

    TIFFRGBAImage& get() { return image_; }

private:
    TIFFRGBAImage image_{};
    bool started_ = false;
};

}  // namespace

void decode_tiff(image_file& in, image_sink& out)
{
    tiff_reader reader(in);
    // An open handle is not enough: a read cut short while the directory was loaded also refuses
    // the file.
    if (!reader.get() || reader.failed())
        reader.refuse("the header is not valid");
    // Declared after the reader so that it is destroyed first, while the TIFF handle it uses is
    // still open.
    rgba_image converter(reader);
    TIFFRGBAImage& image = converter.get();
    const long width = static_cast<long>(image.width), height = static_cast<long>(image.height);
    // The sink learns the size before the pixel buffers are allocated, so a sink that throws on it
    // ends the decode first.
    out.start(width, height);

    // Rows are converted a strip (or a row of tiles) at a time, as stored.
    image.req_orientation = image.orientation;
    std::uint32_t band = 0;
    if (TIFFIsTiled(reader.get()))
        TIFFGetField(reader.get(), TIFFTAG_TILELENGTH, &band);
    else
        TIFFGetFieldDefaulted(reader.get(), TIFFTAG_ROWSPERSTRIP, &band);
    // Without a RowsPerStrip tag libtiff's default is 2^32 - 1, one strip for the whole image,
    // which the clamp brings down to height. A band of 0 becomes 1, as the loop below would
    // otherwise not advance.
    const long rows = std::clamp<long>(static_cast<long>(band), 1, height);
    std::vector<std::uint32_t> raster(static_cast<std::size_t>(width) * static_cast<std::size_t>(rows));
    std::vector<unsigned char> rgb(static_cast<std::size_t>(width) * 3);
    for (long top = 0; top < height; top += rows) {
        // With 100 rows in bands of 16, the seventh pass starts at row 96 and takes the last 4.
        const long count = std::min(rows, height - top);
        image.row_offset = static_cast<int>(top);
        image.col_offset = 0;
        // A true result does not settle it: a short read during the call may show only in
        // failed().
        if (!TIFFRGBAImageGet(&image, raster.data(), static_cast<std::uint32_t>(width),
                              static_cast<std::uint32_t>(count)) ||
            reader.failed())
            reader.refuse("the image data does not decode");
        for (long r = 0; r < count; ++r) {
            const std::uint32_t* pixels = raster.data() + static_cast<std::size_t>(r) * width;
            // libtiff gives colour premultiplied by alpha: laid over black.
            for (long c = 0; c < width; ++c) {
                rgb[3 * c] = static_cast<unsigned char>(TIFFGetR(pixels[c]));
                rgb[3 * c + 1] = static_cast<unsigned char>(TIFFGetG(pixels[c]));
                rgb[3 * c + 2] = static_cast<unsigned char>(TIFFGetB(pixels[c]));
            }
            out.rgb_row(top + r, rgb.data());
        }
    }
}

bool is_tiff_signature(const char* head, long size)
{
    if (size < 4)
        return false;
    // The signatures contain zero bytes, so memcmp() compares all four; a string comparison would
    // stop at the zero.
    for (const char* signature : {"II*\0", "MM\0*", "II+\0", "MM\0+"})
        if (std::memcmp(head, signature, 4) == 0)
            return true;
    return false;
}

bool is_camera_raw(image_file& in)
{
    char head[10] = {};
    in.rewind();
    // These bytes follow the eight-byte TIFF header and need no directory, so they are looked at
    // before libtiff is used. The reader below rewinds the file again.
    if (in.sgetn(head, sizeof head) == sizeof head && head[8] == 'C' && head[9] == 'R')
        return true;
    tiff_reader reader(in);
    if (!reader.get() || reader.failed())
        return false;
    void* value = nullptr;
    std::uint16_t count = 0;
    char* make = nullptr;
    // Only the presence of the tags counts; the pointers stored here belong to libtiff and are not
    // to be freed. Make alone is not enough, as ordinary pictures can name a camera too.
    return TIFFGetField(reader.get(), TIFFTAG_DNGVERSION, &value) ||
           (TIFFGetField(reader.get(), TIFFTAG_MAKE, &make) &&
            TIFFGetField(reader.get(), TIFFTAG_SUBIFD, &count, &value));
}

int tiff_orientation(image_file& in)
{
    tiff_reader reader(in);
    std::uint16_t orientation = 1;
    // failed() is not consulted, so an error that still lets libtiff open the file does not hide
    // its orientation.
    if (!reader.get() || !TIFFGetField(reader.get(), TIFFTAG_ORIENTATION, &orientation))
        return 1;
    return orientation >= 1 && orientation <= 8 ? orientation : 1;
}

}  // namespace velmar
