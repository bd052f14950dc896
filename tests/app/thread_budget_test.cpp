// The OpenMP thread budget of the window's detection.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "app/thread_budget.h"

TEST(ThreadBudget, HalfOfTheMaximumAndAtLeastOne)
{
    const std::vector<std::pair<int, int>> rows = {{1, 1}, {2, 1}, {3, 1}, {4, 2}, {8, 4}, {9, 4}};
    for (const auto& [max_threads, budget] : rows)
        EXPECT_EQ(velmar::thread_budget(max_threads), budget) << max_threads;
}
