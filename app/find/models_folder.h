#ifndef VELMAR_APP_FIND_MODELS_FOLDER_H
#define VELMAR_APP_FIND_MODELS_FOLDER_H

#include <string>

// Where velmar-find reads its model files when --models is not given.
namespace velmar::find {

// ensures: returns "." when the working folder holds faces_large.dat (the
//          model every search needs), else the installed models folder:
//          share/velmar/models beside the folder of `program_file` (the
//          running program, e.g. /usr/bin/velmar-find gives
//          /usr/share/velmar/models). Returns "." when `program_file` is
//          empty.
std::string default_models_folder(const std::string& program_file);

}  // namespace velmar::find

#endif
