#ifndef VELMAR_TESTS_WAIT_FOR_H
#define VELMAR_TESTS_WAIT_FOR_H

#include <chrono>
#include <thread>

// Polls pred every 20 ms until it holds or `seconds` have passed.
//   ensures: returns whether pred held.
template <typename Pred>
bool wait_for(Pred pred, double seconds = 30)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

#endif
