#ifndef VELMAR_APP_FIND_FOLDER_FILE_H
#define VELMAR_APP_FIND_FOLDER_FILE_H

#include <stdexcept>
#include <string>

#include <dlib/image_io.h>

#include "dataset/atomic_file.h"

// Files that a run writes into a folder beside its output (crops, the
// contact sheet), each replaced in one step (velmar::atomic_file).
namespace velmar::find {

// ensures: returns the empty string when `folder` is a folder a file can be
//          created in (checked by creating and removing one), else why not.
std::string unwritable_reason(const std::string& folder);

// Writes `image` as the JPEG folder/name (quality 90) in one step.
//   throws: std::runtime_error naming folder/name when it cannot be written;
//           no temporary file is left then.
template <typename image_type>
void write_jpeg(const image_type& image, const std::string& folder, const std::string& name)
{
    velmar::atomic_file file(folder + "/" + name);
    try {
        dlib::save_jpeg(image, file.temporary_path(), 90);
    } catch (const std::exception& e) {
        throw std::runtime_error("cannot write " + folder + "/" + name + ": " + e.what());
    }
    file.commit();
}

}  // namespace velmar::find

#endif
