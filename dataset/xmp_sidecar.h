#ifndef VELMAR_DATASET_XMP_SIDECAR_H
#define VELMAR_DATASET_XMP_SIDECAR_H

#include <string>
#include <vector>

#include <dlib/geometry/rectangle.h>

// A photo's faces as Metadata Working Group face regions (mwg-rs:Regions,
// type Face) in the XMP sidecar beside it, where photo managers look for
// them; written with Debian's exiv2 library. The photo itself is never
// opened for writing.
namespace velmar {

// What marks the regions this program wrote (their mwg-rs:Description), so
// that a later run replaces them and keeps every other region.
constexpr const char* region_marker = "found by velmar-find";

struct face_region {
    dlib::rectangle box;  // in the stored pixel grid
    std::string name;     // "Person K", or empty for a face of no person
};

// The largest sidecar that is read: a sidecar of hundreds of regions takes a
// few hundred kilobytes.
constexpr long largest_sidecar = 16L << 20;

// ensures: returns photo + ".xmp", the sidecar's name.
std::string xmp_sidecar_path(const std::string& photo);

// Writes `faces` into the sidecar of `photo`, a stored image of
// stored_width x stored_height pixels seen with EXIF `orientation`.
//   ensures: the sidecar's mwg-rs:Regions holds the regions of the sidecar
//            that region_marker does not mark, in their order, then one
//            region per face: type Face, its name when it has one, the
//            marker, and its area as MWG asks: the box clipped to the photo
//            and turned upright (to_upright_grid of imageio/orientation.h), its centre, width and
//            height divided by the upright photo's width and height
//            (unit "normalized"); AppliedToDimensions is the upright
//            photo's size in pixels. Everything else in the sidecar is kept.
//            The sidecar is replaced in one step; none is made when there
//            is no region to write and no sidecar.
//   throws: std::runtime_error naming the sidecar when it cannot be read,
//           is a symbolic link or anything but a regular file, is read-only
//           (its mode, also for root), is larger than largest_sidecar, is
//           not an XMP packet (x:xmpmeta or rdf:RDF; another program's XML,
//           HTML or text), holds no XMP that exiv2 reads (with what exiv2
//           said), or cannot be written; it is then left as it was.
void write_face_regions(const std::string& photo, long stored_width, long stored_height, int orientation,
                        const std::vector<face_region>& faces);

}  // namespace velmar

#endif
