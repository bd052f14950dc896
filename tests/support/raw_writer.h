#ifndef VELMAR_TESTS_RAW_WRITER_H
#define VELMAR_TESTS_RAW_WRITER_H

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <tiffio.h>

#include <dlib/array2d.h>
#include <dlib/pixel.h>

// Writes `picture` as a minimal Adobe DNG of a camera with an RGGB Bayer
// sensor and no colour cast: 16-bit linear samples (the sRGB values with
// their gamma removed), the colour matrix of linear sRGB, a neutral white
// balance. `orientation` goes into the Orientation tag. Returns false when
// libtiff fails.
// The tags of such a DNG, `compression` its data's coding.
inline void set_bayer_dng_tags(TIFF* tiff, std::uint32_t width, std::uint32_t height, int orientation,
                               int compression)
{
    TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, 0);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_CFA);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_ORIENTATION, orientation);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, height);
    TIFFSetField(tiff, TIFFTAG_MAKE, "Velmar");
    TIFFSetField(tiff, TIFFTAG_MODEL, "Test sensor");
    const std::uint16_t pattern_size[2] = {2, 2};
    TIFFSetField(tiff, TIFFTAG_CFAREPEATPATTERNDIM, pattern_size);
    const std::uint8_t pattern[4] = {0, 1, 1, 2};
    TIFFSetField(tiff, TIFFTAG_CFAPATTERN, 4, pattern);
    const std::uint8_t version[4] = {1, 4, 0, 0};
    TIFFSetField(tiff, TIFFTAG_DNGVERSION, version);
    TIFFSetField(tiff, TIFFTAG_DNGBACKWARDVERSION, version);
    TIFFSetField(tiff, TIFFTAG_UNIQUECAMERAMODEL, "Velmar test sensor");
    // XYZ (D65) to linear sRGB: the camera's own space is linear sRGB.
    const float matrix[9] = {3.2406f, -1.5372f, -0.4986f, -0.9689f, 1.8758f, 0.0415f,
                             0.0557f, -0.2040f, 1.0570f};
    TIFFSetField(tiff, TIFFTAG_COLORMATRIX1, 9, matrix);
    TIFFSetField(tiff, TIFFTAG_CALIBRATIONILLUMINANT1, 21);
    const float neutral[3] = {1, 1, 1};
    TIFFSetField(tiff, TIFFTAG_ASSHOTNEUTRAL, 3, neutral);
    const std::uint32_t white = 65535;
    TIFFSetField(tiff, TIFFTAG_WHITELEVEL, 1, &white);
}

inline bool write_bayer_dng(const dlib::array2d<dlib::rgb_pixel>& picture, const std::string& path,
                            int orientation = 1)
{
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    if (!tiff)
        return false;
    const auto width = static_cast<std::uint32_t>(picture.nc());
    const auto height = static_cast<std::uint32_t>(picture.nr());
    set_bayer_dng_tags(tiff, width, height, orientation, COMPRESSION_NONE);

    auto linear = [](unsigned char value) {
        const double v = value / 255.0;
        const double l = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        return static_cast<std::uint16_t>(std::lround(l * 65535));
    };
    std::vector<std::uint16_t> row(width);
    bool written = true;
    for (std::uint32_t r = 0; r < height && written; ++r) {
        for (std::uint32_t c = 0; c < width; ++c) {
            const dlib::rgb_pixel& p = picture[r][c];
            const int channel = (r % 2) * 2 + (c % 2);  // R G / G B
            row[c] = linear(channel == 0 ? p.red : channel == 3 ? p.blue : p.green);
        }
        written = TIFFWriteScanline(tiff, row.data(), r, 0) == 1;
    }
    TIFFClose(tiff);
    return written;
}

// Writes a DNG that claims a width x height picture in lossless JPEG
// (compression 7) and holds only `data_bytes` zero bytes of it.
inline bool write_claiming_dng(const std::string& path, std::uint32_t width, std::uint32_t height,
                               std::size_t data_bytes)
{
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    if (!tiff)
        return false;
    set_bayer_dng_tags(tiff, width, height, 1, 7);
    std::vector<char> data(data_bytes, 0);
    const bool written = TIFFWriteRawStrip(tiff, 0, data.data(), static_cast<tmsize_t>(data.size())) >= 0;
    TIFFClose(tiff);
    return written;
}

#endif
