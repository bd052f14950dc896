#ifndef VELMAR_DATASET_DESCRIPTOR_FILE_H
#define VELMAR_DATASET_DESCRIPTOR_FILE_H

#include <string>
#include <unordered_map>
#include <vector>

#include "detection/face.h"
#include "neural/descriptor_net_run.h"

// The descriptors of a run with --people, kept beside its output so that an
// update describes only the photos that are new or changed, and groups all
// faces again.
//
// The file (OUTPUT.descriptors) is binary, in this machine's byte order
// (little-endian on x86-64): the line "velmar-descriptors 2\n", then per
// photo, in list order:
//   u32 n, n bytes: the photo's path as the output names it
//   u32 n, n bytes: record_key of its stamp and search (stamp_text.h)
//   i64 width, i64 height: the photo as loaded; u8 its EXIF orientation
//   u32 faces, then per face: i64 left, top, right, bottom; f64 confidence;
//   u8 model (model_id); 128 f32: its descriptor
//   u32: the CRC-32 (zlib's) of the record's bytes before it.
// Version 1, written by earlier releases, is the same without the CRC-32;
// it is still read. A later version of the layout gets a new number. While a run goes, the
// file is its journal (journal_path, output_file.h), one photo's record
// added as each photo is written, so that an update after an interrupted
// run reuses the photos it had done.
namespace velmar {

// What a run knows of one searched photo.
struct described_photo {
    std::string key;  // record_key of the file's stamp and the search
    long width = 0;
    long height = 0;
    int orientation = 1;  // its EXIF orientation (photo_orientation)
    std::vector<face> faces;
    std::vector<face_descriptor> descriptors;  // one per face
};

// The largest confidence a face of the file may have: far above any the
// finders give.
constexpr double max_confidence = 1e6;

// ensures: returns output + ".descriptors".
std::string descriptor_file_path(const std::string& output);

// ensures: returns the file's first line.
std::string descriptor_file_header();

// ensures: returns the record of `photo`, whose path is `path`. A file is
//          descriptor_file_header(), then the photos' records in list order.
std::string descriptor_record(const std::string& path, const described_photo& photo);

// ensures: returns the photos of the file at `path` by path (a later record
//          of a path replaces an earlier one); none when it does not exist.
//          With `journal`, a last record cut short is left out, and an
//          empty file holds none.
//   throws: std::runtime_error naming the file when it cannot be read or is
//           not such a file: another first line or version, a record cut
//           short or whose CRC-32 differs, or a value no run writes (a
//           photo side outside 1 to 2^30, a box less than a pixel wide or
//           high or not within its photo's size of the photo's edges, a
//           confidence that is not a number from 0 to max_confidence, a
//           model that is none, a descriptor value that is not a number of
//           at most 100 in size). The message says that removing the file
//           makes an update search those photos again.
std::unordered_map<std::string, described_photo> read_descriptor_file(const std::string& path,
                                                                      bool journal = false);

// ensures: returns the photos of the descriptor file beside the file
//          `output` names, links followed (descriptor_file_path of
//          written_path, output_file.h), and then of its journal, a photo of the
//          journal replacing the file's.
//   throws: as read_descriptor_file.
std::unordered_map<std::string, described_photo> read_descriptors_beside(const std::string& output);

}  // namespace velmar

#endif
