#ifndef VELMAR_APP_THREAD_BUDGET_H
#define VELMAR_APP_THREAD_BUDGET_H

namespace velmar {

// The OpenMP thread budget for a runtime whose maximum team size is
// max_threads: half of it, rounded down, and at least one thread.
//   ensures: returns max(1, max_threads / 2) for max_threads >= 0.
constexpr int thread_budget(int max_threads)
{
    const int half = max_threads >> 1;
    return half > 0 ? half : 1;
}

}  // namespace velmar

#endif
