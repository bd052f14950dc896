#ifndef VELMAR_DETECTION_MODEL_BANK_H
#define VELMAR_DETECTION_MODEL_BANK_H

#include <array>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <dlib/serialize.h>

#include "features/face_detector.h"
#include "levels.h"

// The detector sets of the three levels, loaded once: the built-in frontal
// model and the five model files.
namespace velmar {

// The models a face can come from. The built-in frontal model's id is its
// position in every set (frontal_index), so a hit relabelled by model keeps
// the frontal test of the gates and duplicate filters.
enum class model_id : unsigned long {
    built_in = 0,
    large,       // faces_large.dat
    left,        // faces_left.dat
    right,       // faces_right.dat
    small,       // faces_small.dat
    left_small,  // faces_left_small.dat
    neural,      // dlib's CNN face model (neural/), in no set
    yunet,       // the YuNet face detector (neural/yunet_net.h), in no set
};

static_assert(static_cast<unsigned long>(model_id::built_in) == frontal_index);

// The last model_id: ids run from 0 to it.
constexpr model_id last_model = model_id::yunet;

// ensures: returns "built-in" for the built-in frontal model, "neural" for
//          the face net, "yunet" for the YuNet detector, else the model's file name ("faces_large.dat", ...).
const char* model_name(model_id model);

// The fixed composition of the sets, which gives weight_index its meaning:
//   level 0: built-in, faces_large.dat, faces_left.dat, faces_right.dat
//   level 1: built-in, faces_small.dat, faces_left_small.dat, faces_right.dat
//   level 2: built-in
//   ensures: returns the model at position `index` of level `level`'s set.
//   throws: std::out_of_range when the set has no such position.
model_id set_model(unsigned level, unsigned long index);

// The sets, by level; a level whose set is empty does not run.
struct model_bank {
    std::array<std::vector<face_detector>, level_count> sets;
};

// Gives the detector stored under one of the five model file names.
using model_reader = std::function<face_detector(const std::string& file_name)>;

// Fills a bank in the fixed composition, asking `read` for the model files in
// this order: with find_small faces_small.dat, faces_left_small.dat,
// faces_right.dat; then always faces_large.dat, faces_left.dat,
// faces_right.dat (so faces_right.dat is read twice with find_small).
//   ensures: sets[0] has 4 detectors, sets[1] 4 with find_small else none,
//            sets[2] 1 (the built-in model) with find_very_small else none;
//            every set starts with its own copy of the built-in model.
//   throws: whatever `read` throws, before the bank exists.
model_bank read_model_bank(const model_reader& read, level_options options);

// A model file of a bank that could not be read.
class model_file_error : public dlib::serialization_error {
public:
    model_file_error(const std::string& path, const std::string& reason);
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Reads a bank from the model files in `folder`.
//   ensures: as read_model_bank with each file read from folder/name.
//   throws: model_file_error "PATH: REASON" for the first file in reading
//           order that cannot be opened or read (see load_face_model in
//           detection/model_file.h).
model_bank load_model_bank(const std::string& folder, level_options options);

// The bank of one models folder, kept between loads: the model files are read
// again only when one of them changed.
class model_bank_cache {
public:
    // `folder` as for load_model_bank ("" reads the files by bare name, from
    // the working directory).
    explicit model_bank_cache(std::string folder);

    // ensures: returns a bank equal to load_model_bank(folder, options). When
    //          the last bank returned was read for the same options and every
    //          model file it was read from still has the same size,
    //          modification time and identity (device and inode), returns
    //          that same bank without reading any file; otherwise reads a
    //          new one.
    //   throws: as load_model_bank; the kept bank is then dropped.
    std::shared_ptr<const model_bank> bank(level_options options);

private:
    // The identity, size and modification time of one model file, or none.
    struct file_stamp {
        bool exists = false;
        unsigned long long device = 0, inode = 0, size = 0;
        std::timespec modified{};
        bool operator==(const file_stamp& other) const;
    };

    std::vector<file_stamp> stamps(level_options options) const;

    std::string folder_;
    std::shared_ptr<const model_bank> bank_;
    level_options options_;
    std::vector<file_stamp> stamps_;
};

}  // namespace velmar

#endif
