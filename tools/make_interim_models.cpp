// Writes the five model files from the component filters of dlib's built-in
// frontal face model, which holds five HOG filters with an 80x80 window and
// cell size 8, in this order: frontal, looking left, looking right, frontal
// tilted left, frontal tilted right.
//
//   make_interim_models [DIR]     (default: the working directory)
//
// faces_large.dat and faces_small.dat get the frontal filter, faces_left.dat
// and faces_left_small.dat the left-looking one, faces_right.dat the
// right-looking one. Each file holds one face_detector in dlib's serialization.

#include <iostream>
#include <string>

#include <dlib/serialize.h>

#include "detection/frontal_model.h"

using velmar::face_detector;
using velmar::read_frontal_model;

namespace {

enum component : unsigned long { frontal = 0, looking_left = 1, looking_right = 2 };

void write_component(const face_detector& bank, component which, const std::string& path)
{
    const face_detector single(bank.get_scanner(), bank.get_overlap_tester(), bank.get_w(which));
    dlib::serialize(path) << single;
    std::cout << "wrote " << path << " (component " << which << ")\n";
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        const std::string dir = argc > 1 ? std::string(argv[1]) + "/" : std::string();
        const face_detector bank = read_frontal_model();
        if (bank.num_detectors() < 3) {
            std::cerr << "the built-in frontal model has fewer than three filters\n";
            return 1;
        }
        write_component(bank, frontal, dir + "faces_large.dat");
        write_component(bank, looking_left, dir + "faces_left.dat");
        write_component(bank, looking_right, dir + "faces_right.dat");
        write_component(bank, frontal, dir + "faces_small.dat");
        write_component(bank, looking_left, dir + "faces_left_small.dat");
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "make_interim_models: " << e.what() << "\n";
        return 1;
    }
}
