// One photo through the window, as its menus drive it: the engine chosen
// (Detector menu), the photo loaded (File, Load), its faces waited for, and
// the XML saved (File, Save XML).
//   walk_window PHOTO hog|neural|yunet OUT.xml
// Run in the models folder, under an X server.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "app/win.h"

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: walk_window PHOTO hog|neural|yunet OUT.xml\n");
        return 2;
    }
    // By its place in the enum (hog, neural, yunet), so that the driver
    // builds at commits that lack the later engines.
    const char* const names[] = {"hog", "neural", "yunet"};
    int index = 0;
    while (index < 2 && std::strcmp(argv[2], names[index]) != 0)
        ++index;
    const auto engine = static_cast<velmar::search_engine>(index);
    velmar::win w;
    w.choose_engine(engine);
    w.set_filename(argv[1]);
    // The window's own way of telling: no event of its own reaches a caller
    // outside its handlers.
    while (w.searching())
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    w.save_xml_file(argv[3]);
    std::printf("%s\n", w.count_text().c_str());
    return 0;
}
