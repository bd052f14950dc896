/*
 * Builds the detector sets from a models folder and keeps the last bank for reuse. The cache
 * stamps the model files with stat and compares stamps and options with those of the kept bank; on
 * a mismatch load_model_bank wraps the folder in a reader, which read_model_bank calls file by
 * file. A file that fails to load surfaces as model_file_error with its path. The cache takes no
 * lock, so calls on one cache must not overlap.
 */
#include "model_bank.h"

#include <filesystem>
#include <stdexcept>
#include <utility>

#include <sys/stat.h>

#include "frontal_model.h"
#include "model_file.h"

namespace velmar {

namespace {

// Indexed by the numeric value of model_id, so the order must follow the enum.
const char* const names[] = {"built-in",        "faces_large.dat", "faces_left.dat",
                             "faces_right.dat", "faces_small.dat", "faces_left_small.dat",
                             "neural",          "yunet"};

// Must match the sets filled in read_model_bank, position by position, or set_model attributes
// hits to the wrong model.
const std::vector<model_id> composition[level_count] = {
    {model_id::built_in, model_id::large, model_id::left, model_id::right},
    {model_id::built_in, model_id::small, model_id::left_small, model_id::right},
    {model_id::built_in},
};

}  // namespace

const char* model_name(model_id model)
{
    return names[static_cast<unsigned long>(model)];
}

model_id set_model(unsigned level, unsigned long index)
{
    // The level is tested first, so composition is never indexed past its end.
    if (level >= level_count || index >= composition[level].size())
        throw std::out_of_range("no model at position " + std::to_string(index) + " of level " +
                                std::to_string(level));
    return composition[level][index];
}

model_bank read_model_bank(const model_reader& read, level_options options)
{
    // Everything is read before the bank is assembled.
    const face_detector frontal = read_frontal_model();
    // Without find_small these stay default-constructed and enter no set.
    face_detector small, left_small, right_small;
    if (options.find_small) {
        small = read(model_name(model_id::small));
        left_small = read(model_name(model_id::left_small));
        right_small = read(model_name(model_id::right));
    }
    const face_detector large = read(model_name(model_id::large));
    const face_detector left = read(model_name(model_id::left));
    const face_detector right = read(model_name(model_id::right));

    model_bank bank;
    bank.sets[0] = {frontal, large, left, right};
    if (options.find_small)
        bank.sets[1] = {frontal, small, left_small, right_small};
    if (options.find_very_small)
        bank.sets[2] = {frontal};
    return bank;
}

model_file_error::model_file_error(const std::string& path, const std::string& reason)
    : dlib::serialization_error(path + ": " + reason), path_(path)
{
}

model_bank load_model_bank(const std::string& folder, level_options options)
{
    const auto read = [&folder](const std::string& name) {
        const std::string path = (std::filesystem::path(folder) / name).string();
        try {
            return load_face_model(path);
        } catch (const std::exception& e) {
            // load_face_model names the file itself.
            std::string reason = e.what();
            // load_face_model's own prefix is cut because model_file_error adds the path again;
            // the 2 covers the colon and the space. A message without the prefix is kept whole.
            if (reason.rfind(path + ": ", 0) == 0)
                reason.erase(0, path.size() + 2);
            throw model_file_error(path, reason);
        }
    };
    return read_model_bank(read, options);
}

bool model_bank_cache::file_stamp::operator==(const file_stamp& other) const
{
    return exists == other.exists && device == other.device && inode == other.inode &&
           size == other.size && modified.tv_sec == other.modified.tv_sec &&
           modified.tv_nsec == other.modified.tv_nsec;
}

model_bank_cache::model_bank_cache(std::string folder) : folder_(std::move(folder)) {}

std::vector<model_bank_cache::file_stamp> model_bank_cache::stamps(level_options options) const
{
    // faces_right.dat serves two levels but needs one stamp, and find_very_small adds no file,
    // since level 2 holds the built-in model alone.
    std::vector<model_id> files = {model_id::large, model_id::left, model_id::right};
    if (options.find_small)
        files.insert(files.end(), {model_id::small, model_id::left_small});
    std::vector<file_stamp> result;
    for (const model_id file : files) {
        const std::string path = (std::filesystem::path(folder_) / model_name(file)).string();
        struct stat info {};
        file_stamp stamp;
        // When stat fails the stamp keeps its defaults with exists false, so a file that vanishes
        // or returns breaks the match.
        if (::stat(path.c_str(), &info) == 0) {
            stamp.exists = true;
            stamp.device = info.st_dev;
            stamp.inode = info.st_ino;
            stamp.size = static_cast<unsigned long long>(info.st_size);
            stamp.modified = info.st_mtim;
        }
        result.push_back(stamp);
    }
    return result;
}

std::shared_ptr<const model_bank> model_bank_cache::bank(level_options options)
{
    // Stamped before reading: a file changed while it is read is read again
    // next time.
    std::vector<file_stamp> now = stamps(options);
    // Compared separately from the stamps because find_very_small changes the bank but not the
    // list of files.
    const bool same_options = options.find_small == options_.find_small &&
                              options.find_very_small == options_.find_very_small;
    if (bank_ && same_options && now == stamps_)
        return bank_;
    // Released before loading, so a throw leaves nothing for a later call to match. Callers that
    // still hold the old pointer keep that bank alive. Options and stamps are replaced only once
    // the load has succeeded.
    bank_.reset();
    bank_ = std::make_shared<const model_bank>(load_model_bank(folder_, options));
    options_ = options;
    stamps_ = std::move(now);
    return bank_;
}

}  // namespace velmar
