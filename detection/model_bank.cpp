#include "model_bank.h"

#include <filesystem>
#include <stdexcept>

#include "frontal_model.h"
#include "model_file.h"

namespace velmar {

namespace {

const char* const names[] = {"built-in",        "faces_large.dat", "faces_left.dat",
                             "faces_right.dat", "faces_small.dat", "faces_left_small.dat",
                             "neural"};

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
    if (level >= level_count || index >= composition[level].size())
        throw std::out_of_range("no model at position " + std::to_string(index) + " of level " +
                                std::to_string(level));
    return composition[level][index];
}

face_detector read_model_file(const std::string& path)
{
    return load_face_model(path);
}

model_bank read_model_bank(const model_reader& read, level_options options)
{
    // Everything is read before the bank is assembled.
    const face_detector frontal = read_frontal_model();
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
            return read_model_file(path);
        } catch (const std::exception& e) {
            // load_face_model names the file itself.
            std::string reason = e.what();
            if (reason.rfind(path + ": ", 0) == 0)
                reason.erase(0, path.size() + 2);
            throw model_file_error(path, reason);
        }
    };
    return read_model_bank(read, options);
}

}  // namespace velmar
