#include <exception>
#include <iostream>

#include <omp.h>

#include "app/thread_budget.h"
#include "app/win.h"

int main(int argc, char** argv)
{
    omp_set_num_threads(velmar::thread_budget(omp_get_max_threads()));

    try {
        win window;
        if (argc > 1) {
            std::cout << "processing image " << argv[1] << std::endl;
            window.set_filename(argv[1]);
        }
        window.show();
        window.wait_until_closed();
    } catch (const std::exception& e) {
        std::cout << "\nexception thrown!" << std::endl;
        std::cout << e.what() << std::endl;
    }
    return 0;
}
