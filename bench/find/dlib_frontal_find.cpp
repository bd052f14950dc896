// What a dlib user runs to find faces in a list of photos: dlib's built-in
// frontal face detector, each photo loaded in grey and upsampled once
// (pyramid_up; N times with --upsample N), one photo after another on one
// thread.
//
//   dlib_frontal_find [--upsample N] PHOTO...
//
// Prints the number of photos and of faces found.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include <dlib/image_io.h>
#include <dlib/image_processing/frontal_face_detector.h>
#include <dlib/image_transforms/interpolation.h>

int main(int argc, char** argv)
{
    try {
        dlib::frontal_face_detector detector = dlib::get_frontal_face_detector();
        unsigned long faces = 0;
        int first = 1;
        long upsample = 1;
        if (argc > 2 && std::strcmp(argv[1], "--upsample") == 0) {
            upsample = std::strtol(argv[2], nullptr, 10);
            first = 3;
        }
        for (int i = first; i < argc; ++i) {
            dlib::array2d<unsigned char> image;
            dlib::load_image(image, argv[i]);
            for (long u = 0; u < upsample; ++u)
                dlib::pyramid_up(image);
            faces += detector(image).size();
        }
        std::printf("%d photos, %lu faces\n", argc - first, faces);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "dlib_frontal_find: %s\n", e.what());
        return 1;
    }
}
