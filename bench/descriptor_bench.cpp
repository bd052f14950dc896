// Landmarks, chip and descriptor of many faces in one process: ours
// (recognition/face_describer.h, each kernel set this processor runs) against
// dlib's own chain (its shape predictor, chip and recognition net) on the
// same faces, one face after another on one thread.
//   descriptor_bench [FACES]   (default 250)
// The faces are those dlib's frontal detector finds (not timed) in CFP's
// held-out frontal photos, or in dlib's examples when CFP is not there.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <dlib/image_io.h>
#include <dlib/image_processing/frontal_face_detector.h>
#include <dlib/image_transforms/interpolation.h>

#include "fma_peak.h"
#include "imageio/load_image.h"
#include "measure.h"
#include "neural/dlib_descriptor_net.h"
#include "recognition/face_describer.h"

namespace {

// Measures the CPU time per face of two chains that turn the same detected faces into descriptors,
// and how far apart their values lie. Photos are loaded and searched first and kept with their
// boxes, so neither step is timed. dlib's chain then walks photos and boxes and stores its
// descriptors in that order. Each kernel set repeats the walk, and a running index pairs its
// results with the stored ones, so both walks must keep the same order.
struct photo_faces {
    dlib::array2d<dlib::rgb_pixel> image;
    std::vector<dlib::rectangle> boxes;
};

// The examples folder is used whenever the metadata yields no path, so also when the file exists
// but no row matches. The extension test is exact: a file ending in .JPG is passed over.
std::vector<std::string> photo_paths()
{
    std::vector<std::string> paths;
    const std::filesystem::path cfp = VELMAR_SHARED_DATA_DIR "/cfp_turned";
    if (std::filesystem::exists(cfp / "turned_faces_metadata.csv")) {
        // The held-out subjects' frontal photos, from the metadata's rows.
        std::FILE* f = std::fopen((cfp / "turned_faces_metadata.csv").c_str(), "r");
        char line[4096];
        while (f && std::fgets(line, sizeof line, f)) {
            const std::string row = line;
            // With position 0, rfind looks only at the start of the row, which makes it a prefix
            // test. A row "images/frontal/a.jpg,x,test,y" gives images/frontal/a.jpg below the CFP
            // folder.
            if (row.find(",test,") != std::string::npos && row.rfind("images/frontal/", 0) == 0)
                paths.push_back((cfp / row.substr(0, row.find(','))).string());
        }
        if (f)
            std::fclose(f);
    }
    if (paths.empty())
        for (const auto& entry : std::filesystem::directory_iterator(VELMAR_SAMPLES_DIR))
            if (entry.path().extension() == ".jpg")
                paths.push_back(entry.path().string());
    // A directory is listed in no fixed order and main stops once it has enough faces, so sorting
    // decides which photos are measured and keeps them the same from run to run.
    std::sort(paths.begin(), paths.end());
    return paths;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::size_t wanted = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 250;
    const std::string models = VELMAR_DLIB_MODELS_DIR;
    dlib::frontal_face_detector detector = dlib::get_frontal_face_detector();
    std::vector<photo_faces> photos;
    std::size_t faces = 0;
    for (const std::string& path : photo_paths()) {
        // Tested between photos, so a photo's faces are taken whole: with 249 of 250 found, a
        // photo of 3 brings the total to 252, and the averages divide by 252.
        if (faces >= wanted)
            break;
        photo_faces p;
        velmar::load_image(p.image, path);
        p.boxes = detector(p.image);
        faces += p.boxes.size();
        if (!p.boxes.empty())
            photos.push_back(std::move(p));
    }
    std::printf("%zu faces in %zu photos; load average %s; OMP_WAIT_POLICY=%s\n", faces, photos.size(),
                velmar_bench::load_average().c_str(),
                std::getenv("OMP_WAIT_POLICY") ? std::getenv("OMP_WAIT_POLICY") : "(unset)");

    // dlib's chain.
    dlib::shape_predictor landmarks;
    dlib::deserialize(models + "/" + velmar::landmarks_model_file) >> landmarks;
    velmar::dlib_descriptor_net net;
    dlib::deserialize(models + "/" + velmar::descriptor_model_file) >> net;
    std::vector<dlib::matrix<float, 0, 1>> expected;
    double start = velmar_bench::process_cpu_seconds();
    for (const photo_faces& p : photos)
        for (const dlib::rectangle& box : p.boxes) {
            dlib::matrix<dlib::rgb_pixel> chip;
            dlib::extract_image_chip(p.image, dlib::get_face_chip_details(landmarks(p.image, box), 150, 0.25),
                                     chip);
            expected.push_back(net(chip));
        }
    const double dlib_ms = (velmar_bench::process_cpu_seconds() - start) * 1e3 / double(faces);
    std::printf("\n| chain | CPU per face | of which the net | GMAC/s in the net | against dlib | largest difference |\n"
                "|---|---:|---:|---:|---:|---:|\n");
    std::printf("| dlib's | %.2f ms | | | 1.00 | |\n", dlib_ms);

    const velmar::face_describer describer(models);
    // Loaded apart from the describer, which only makes the chips here, so that describe_chip can
    // be timed alone and handed each kernel set in turn.
    const velmar::descriptor_net our_net = velmar::load_descriptor_net(models + "/" + velmar::descriptor_model_file);
    const double macs = velmar::descriptor_multiply_adds(our_net);
    for (const velmar::conv_kernels* kernels : velmar::available_conv_kernels()) {
        // New for each kernel set, so that none starts with buffers another has used, but kept
        // from face to face within a set.
        velmar::descriptor_buffers buffers;
        double largest = 0, net_seconds = 0;
        std::size_t k = 0;
        start = velmar_bench::process_cpu_seconds();
        for (const photo_faces& p : photos)
            for (const dlib::rectangle& box : p.boxes) {
                const dlib::matrix<dlib::rgb_pixel> chip = describer.chip(p.image, box);
                // This inner clock covers the net alone; the outer one, started before the loops,
                // also covers landmarks, chip and the comparison below.
                const double net_start = velmar_bench::process_cpu_seconds();
                const velmar::face_descriptor d = velmar::describe_chip(our_net, chip, *kernels, &buffers);
                net_seconds += velmar_bench::process_cpu_seconds() - net_start;
                for (int j = 0; j < velmar::descriptor_length; ++j)
                    largest = std::max(largest, std::abs(double(d[j]) - expected[k](j)));
                ++k;
            }
        const double ms = (velmar_bench::process_cpu_seconds() - start) * 1e3 / double(faces);
        // A net of 400 million multiply-adds run on 250 faces in 5 s would show 20 GMAC/s. In the
        // column against dlib, a value below 1 means less CPU time than dlib's chain.
        std::printf("| ours, %s | %.2f ms | %.2f ms | %.1f | %.2f | %.1e |\n", kernels->name, ms,
                    net_seconds * 1e3 / double(faces), macs * double(faces) / net_seconds / 1e9,
                    ms / dlib_ms, largest);
    }
    for (const auto isa : {velmar_bench::fma_isa::avx2, velmar_bench::fma_isa::avx512})
        if (velmar_bench::fma_isa_available(isa))
            std::printf("\nFMA peak, one thread, %s: %.1f GMAC/s\n",
                        isa == velmar_bench::fma_isa::avx2 ? "AVX2" : "AVX-512",
                        velmar_bench::fma_peak(isa, 1, 1.0) / 1e9);
    std::printf("(the net: %.0f million multiply-adds per face)\n", macs / 1e6);
}
