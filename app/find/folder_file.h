#ifndef VELMAR_APP_FIND_FOLDER_FILE_H
#define VELMAR_APP_FIND_FOLDER_FILE_H

#include <stdexcept>
#include <string>

#include <dlib/image_io.h>

// Files that a run writes into a folder beside its output (crops, the
// contact sheet), each written in one step: into a hidden temporary file in
// the folder, then renamed over its name.
namespace velmar::find {

// A temporary file in a folder, removed unless it was renamed into place.
class temporary_file {
public:
    // ensures: creates folder/.velmar-XXXXXX (prefix ".velmar-"; `prefix`
    //          chooses another) with the mode of a new file (0666 less the
    //          umask), or throws std::runtime_error saying why not.
    explicit temporary_file(const std::string& folder, const std::string& prefix = ".velmar-");
    ~temporary_file();
    temporary_file(const temporary_file&) = delete;
    temporary_file& operator=(const temporary_file&) = delete;

    const std::string& path() const { return path_; }

    // ensures: the file is renamed to `target`, or throws and is removed.
    void rename_to(const std::string& target);

private:
    std::string path_;
};

// ensures: returns the empty string when `folder` is a folder a file can be
//          created in (checked by creating and removing one), else why not.
std::string unwritable_reason(const std::string& folder);

// Writes `image` as the JPEG folder/name (quality 90) in one step.
//   throws: std::runtime_error naming folder/name when it cannot be written;
//           no temporary file is left then.
template <typename image_type>
void write_jpeg(const image_type& image, const std::string& folder, const std::string& name,
                const std::string& prefix)
{
    temporary_file file(folder, prefix);
    try {
        dlib::save_jpeg(image, file.path(), 90);
    } catch (const std::exception& e) {
        throw std::runtime_error("cannot write " + folder + "/" + name + ": " + e.what());
    }
    file.rename_to(folder + "/" + name);
}

}  // namespace velmar::find

#endif
