#ifndef VELMAR_APP_FIND_IMAGE_FILES_H
#define VELMAR_APP_FIND_IMAGE_FILES_H

#include <functional>
#include <string>
#include <vector>

// Which files a run processes, and in which order.
namespace velmar::find {

// ensures: returns true when `head` (the first bytes of a file, at most 12
//          needed) starts with the signature of a PNG, JPEG, BMP or DNG file as
//          dlib's image loader recognises them: 89 'P' 'N' 'G' 0D 0A 1A 0A,
//          FF D8 FF, "BM" or "DNG"; or of a HEIF file (see
//          is_heif_signature), a WebP file ("RIFF", 4 bytes, "WEBP") or a
//          TIFF file, camera raw files included ("II*\0", "MM\0*", or
//          BigTIFF's "II+\0", "MM\0+").
bool has_image_signature(const std::string& head);

// ensures: returns true when the file at `path` can be opened and its first
//          bytes satisfy has_image_signature, or when it cannot be opened at
//          all (the loader will then report why).
bool looks_like_image(const std::string& path);

// Lists the images of a run.
//   ensures: returns, for each element of `paths` in order:
//          - a path that names a folder: every regular file under it, at any
//            depth, that looks_like_image, sorted by path (byte-wise); each
//            is the folder path as given followed by the relative path, with
//            "/" between. Symbolic links to files are followed, to folders
//            not (no cycles). A sub-folder that cannot be read is passed
//            with its reason to `report_unreadable` and left out.
//          - any other path (file, missing, unreadable) as it is, so that
//            loading it reports what is wrong.
std::vector<std::string> list_images(
    const std::vector<std::string>& paths,
    const std::function<void(const std::string& path, const std::string& reason)>&
        report_unreadable);

}  // namespace velmar::find

#endif
