// What a dlib user runs to find faces with dlib's CNN face model: the net of
// dlib's dnn_mmod_face_detection_ex, each photo searched as loaded (RGB),
// one photo after another, on dlib's own CPU layers as built.
//
//   dlib_net_find MODEL PHOTO...
//
// Prints the number of photos and of faces found.

#include <cstdio>
#include <exception>

#include <dlib/image_io.h>

#include "neural/dlib_face_net.h"

int main(int argc, char** argv)
{
    try {
        if (argc < 2) {
            std::fprintf(stderr, "usage: dlib_net_find MODEL PHOTO...\n");
            return 2;
        }
        velmar::dlib_face_net net;
        dlib::deserialize(argv[1]) >> net;
        unsigned long faces = 0;
        for (int i = 2; i < argc; ++i) {
            dlib::matrix<dlib::rgb_pixel> image;
            dlib::load_image(image, argv[i]);
            faces += net(image).size();
        }
        std::printf("%d photos, %lu faces\n", argc - 2, faces);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "dlib_net_find: %s\n", e.what());
        return 1;
    }
}
