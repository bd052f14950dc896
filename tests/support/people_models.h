#ifndef VELMAR_TESTS_PEOPLE_MODELS_H
#define VELMAR_TESTS_PEOPLE_MODELS_H

#include <filesystem>
#include <string>

// Makes `folder` a models folder for velmar-find --people: links to our
// five model files (VELMAR_MODELS_DIR) and to dlib's landmark and face
// recognition models (VELMAR_DLIB_MODELS_DIR).
inline void make_people_models(const std::string& folder)
{
    std::filesystem::create_directory(folder);
    for (const char* file : {"faces_large.dat", "faces_small.dat", "faces_left.dat", "faces_right.dat",
                             "faces_left_small.dat"})
        std::filesystem::create_symlink(std::string(VELMAR_MODELS_DIR) + "/" + file, folder + "/" + file);
    for (const char* file : {"shape_predictor_5_face_landmarks.dat", "dlib_face_recognition_resnet_model_v1.dat"})
        std::filesystem::create_symlink(std::string(VELMAR_DLIB_MODELS_DIR) + "/" + file, folder + "/" + file);
}

#endif
