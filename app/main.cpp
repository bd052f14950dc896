#include <cstdio>
#include <cstdlib>
#include <exception>
#include <cstring>
#include <iostream>

#include <omp.h>

#include "app/thread_budget.h"
#include "app/version.h"
#include "app/win.h"

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("velmar %s\n", VELMAR_VERSION);
        return 0;
    }
    omp_set_num_threads(velmar::thread_budget(omp_get_max_threads()));

    int status = 0;
    try {
        velmar::win window;
        if (argc > 1) {
            std::cout << "processing image " << argv[1] << std::endl;
            window.set_filename(argv[1]);
        }
        window.show();
        window.wait_until_closed();
    } catch (const std::exception& e) {
        std::cout << "\nexception thrown!" << std::endl;
        std::cout << e.what() << std::endl;
        // The lines as they always were, but a failure is not a success.
        status = 1;
    }
    // Leave without running static destructors: dlib stops its GUI event and
    // timer threads from static destructors, and after the file dialogs have
    // been used that teardown can call into freed objects ("pure virtual
    // method called") or wait forever. Everything of ours is released above;
    // only the buffered output is left to write.
    std::cout.flush();
    std::fflush(nullptr);
    std::_Exit(status);
}
