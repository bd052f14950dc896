/*
 * Lets dlib write a plain JPEG, then has libexif serialize an orientation tag and splices that
 * block into the file, which is read back and rewritten whole.
 */
#ifndef VELMAR_TESTS_JPEG_ORIENTATION_H
#define VELMAR_TESTS_JPEG_ORIENTATION_H

#include <cstdlib>
#include <fstream>
#include <string>

#include <dlib/array2d.h>
#include <dlib/image_io.h>
#include <libexif/exif-data.h>

#include "tests/support/read_file.h"

// Saves `image` as a JPEG whose EXIF block (right after the start marker)
// holds `orientation`, or no EXIF block when orientation is 0.
inline void save_jpeg_with_orientation(const dlib::array2d<unsigned char>& image,
                                      const std::string& path, int orientation)
{
    dlib::save_jpeg(image, path, 100);
    if (orientation == 0)
        return;
    ExifData* data = exif_data_new();
    exif_data_set_byte_order(data, EXIF_BYTE_ORDER_MOTOROLA);
    ExifEntry* entry = exif_entry_new();
    exif_content_add_entry(data->ifd[EXIF_IFD_0], entry);
    // Needs the entry already attached to its IFD: libexif takes the byte order from the parent
    // data and allocates entry->data here.
    exif_entry_initialize(entry, EXIF_TAG_ORIENTATION);
    exif_set_short(entry->data, EXIF_BYTE_ORDER_MOTOROLA, static_cast<ExifShort>(orientation));
    // The IFD holds its own reference, so the entry lives on until data is released.
    exif_entry_unref(entry);
    unsigned char* block = nullptr;
    unsigned int size = 0;
    exif_data_save_data(data, &block, &size);
    exif_data_unref(data);

    const std::string jpeg = read_file(path);
    std::string segment = "\xff\xe1";
    // The big-endian segment length counts its own two bytes but not the marker: a 100-byte block
    // stores 102, bytes 00 66.
    segment += static_cast<char>((size + 2) >> 8);
    segment += static_cast<char>((size + 2) & 0xff);
    segment.append(reinterpret_cast<const char*>(block), size);
    std::free(block);
    std::ofstream(path, std::ios::binary) << jpeg.substr(0, 2) + segment + jpeg.substr(2);
}

#endif
