// How a caller follows a search running on other threads and stops it:
// what every engine takes, whichever runner does its work.
#ifndef VELMAR_NEURAL_RUN_CONTROL_H
#define VELMAR_NEURAL_RUN_CONTROL_H

#include <atomic>
#include <functional>
#include <stdexcept>

namespace velmar {

struct run_profile;

// How a caller on another thread follows a run and stops it.
struct run_control {
    std::atomic<bool> cancelled{false};  // set by the caller: the run ends early
    std::atomic<int> permille{0};        // set by the run: the share of its work done
    // When set, called with each new permille value, from any of the run's
    // threads.
    std::function<void(int permille)> on_progress;
    // When set, the run adds its layers' time and work here (the face
    // net's runner, face_net_run.h).
    run_profile* profile = nullptr;
};

// What a run throws when its control was cancelled.
class run_cancelled : public std::runtime_error {
public:
    run_cancelled() : std::runtime_error("the search was cancelled") {}
};

}  // namespace velmar

#endif
