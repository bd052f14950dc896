// How velmar-find shares the machine: the job plan, and the admission of jobs
// under a memory budget, with real threads.

#include <gtest/gtest.h>

#include <future>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "app/find/find_jobs.h"

using velmar::find::job_admission;
using velmar::find::plan_jobs;

TEST(JobPlan, JobsTimesTeamStaysWithinTheCores)
{
    struct row {
        unsigned requested;
        std::size_t images;
        unsigned cores;
        unsigned jobs, team;
    } rows[] = {
        {0, 100, 2, 2, 1},  // default: one job per core
        {1, 100, 2, 1, 2},  // one job gets the whole machine
        {7, 100, 2, 7, 1},
        {0, 100, 8, 8, 1},
        {2, 100, 8, 2, 4},
        {3, 100, 8, 3, 2},
        {0, 1, 8, 1, 8},    // never more jobs than images
        {4, 3, 8, 3, 2},
        {0, 0, 2, 1, 2},
        {0, 5, 0, 1, 1},    // no processor count known
    };
    for (const auto& r : rows) {
        const auto plan = plan_jobs(r.requested, r.images, r.cores, 1234);
        EXPECT_EQ(plan.jobs, r.jobs) << r.requested << " " << r.images << " " << r.cores;
        EXPECT_EQ(plan.team, r.team) << r.requested << " " << r.images << " " << r.cores;
        EXPECT_EQ(plan.memory_budget, 1234u);
    }
}

namespace {

// Runs one thread per job; each enters with its ticket and cost, holds its
// place for a moment and leaves. Records, for each job, the jobs that were
// inside when it got in, and the highest summed cost inside at once.
struct admission_run {
    std::vector<std::vector<std::size_t>> together;
    std::uint64_t most_used = 0;
    std::uint64_t peak = 0;

    admission_run(std::uint64_t budget, const std::vector<std::uint64_t>& costs)
        : together(costs.size())
    {
        job_admission admission(budget);
        std::mutex mutex;
        std::vector<std::size_t> inside;
        std::uint64_t used = 0;
        std::vector<std::thread> threads;
        // Start the threads in reverse so that later tickets ask first.
        for (std::size_t i = costs.size(); i-- > 0;) {
            threads.emplace_back([&, i] {
                if (!admission.enter(i, costs[i]))
                    return;
                {
                    const std::lock_guard<std::mutex> lock(mutex);
                    together[i] = inside;
                    inside.push_back(i);
                    used += costs[i];
                    most_used = std::max(most_used, used);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
                {
                    const std::lock_guard<std::mutex> lock(mutex);
                    inside.erase(std::find(inside.begin(), inside.end(), i));
                    used -= costs[i];
                }
                admission.leave(costs[i]);
            });
        }
        for (auto& t : threads)
            t.join();
        peak = admission.peak();
    }

    bool met(std::size_t a, std::size_t b) const
    {
        const auto has = [](const std::vector<std::size_t>& v, std::size_t x) {
            return std::find(v.begin(), v.end(), x) != v.end();
        };
        return has(together[a], b) || has(together[b], a);
    }
};

}  // namespace

TEST(JobAdmission, StaysWithinTheBudgetAndKeepsTicketOrder)
{
    // Job 1 does not fit beside job 0; job 2 would, but may not pass job 1.
    const admission_run run(100, {90, 50, 5});
    EXPECT_FALSE(run.met(0, 1));
    EXPECT_FALSE(run.met(0, 2));
    EXPECT_LE(run.most_used, 100u);
    EXPECT_EQ(run.peak, 90u);
}

TEST(JobAdmission, AJobLargerThanTheBudgetRunsAlone)
{
    const admission_run run(100, {10, 500, 10});
    EXPECT_FALSE(run.met(0, 1));
    EXPECT_FALSE(run.met(1, 2));
    EXPECT_EQ(run.peak, 500u);
}

TEST(JobAdmission, JobsThatFitEnterAtOnce)
{
    job_admission admission(100);
    for (std::size_t ticket = 0; ticket < 4; ++ticket)
        EXPECT_TRUE(admission.enter(ticket, 25));  // would block forever if refused
    EXPECT_EQ(admission.peak(), 100u);
    for (int i = 0; i < 4; ++i)
        admission.leave(25);
    EXPECT_TRUE(admission.enter(4, 100));
}

TEST(JobAdmission, StopReleasesEveryWaiter)
{
    job_admission admission(10);
    ASSERT_TRUE(admission.enter(0, 10));
    std::atomic<int> refused{0};
    std::vector<std::thread> waiters;
    for (std::size_t ticket = 1; ticket <= 3; ++ticket)
        waiters.emplace_back([&, ticket] { refused += admission.enter(ticket, 5) ? 0 : 1; });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    admission.stop();
    for (auto& t : waiters)
        t.join();
    EXPECT_EQ(refused, 3);
    EXPECT_FALSE(admission.enter(4, 0));
}

// A job that must wait for room is told once, before it waits (a worker then
// gives back the memory it keeps); one that fits, or only waits for its
// turn, is not.
TEST(JobAdmission, AJobThatDoesNotFitIsToldBeforeItWaitsEvenBeforeItsTurn)
{
    job_admission admission(100);
    int told = 0;
    ASSERT_TRUE(admission.enter(0, 60, [&] { ++told; }));
    EXPECT_EQ(told, 0);  // it fits

    // Ticket 2 asks before ticket 1 has entered: 60 + 50 do not fit, so it
    // gives back what it holds at once, then waits for its turn and room.
    std::promise<void> told_second;
    std::atomic<int> told_waiting{0};
    std::atomic<bool> entered{false};
    std::thread second([&] {
        entered = admission.enter(2, 50, [&] {
            if (++told_waiting == 1)
                told_second.set_value();
        });
    });
    told_second.get_future().wait();
    EXPECT_FALSE(entered);
    ASSERT_TRUE(admission.enter(1, 30, [&] { ++told; }));  // 60 + 30 fit
    EXPECT_EQ(told, 0);
    EXPECT_FALSE(entered);  // 90 + 50 do not
    admission.leave(60);
    second.join();
    EXPECT_TRUE(entered);
    EXPECT_EQ(told_waiting, 1);
    EXPECT_EQ(admission.peak(), 90u);

    // A job that waits only for its turn, with room to spare, keeps what it
    // holds.
    std::atomic<int> told_turn{0};
    std::thread fourth([&] { admission.enter(4, 5, [&] { ++told_turn; }); });
    ASSERT_TRUE(admission.enter(3, 5, [&] { ++told_turn; }));
    fourth.join();
    EXPECT_EQ(told_turn, 0);
}

// The memory a worker's job freed stays with the worker and counts until it
// is given back, which happens only when a job would not fit beside it; a
// worker's own kept memory is what its next job runs in.
TEST(JobAdmission, KeptMemoryCountsAndIsGivenBackOnlyWhenAJobWouldNotFit)
{
    int given_back = 0;
    job_admission admission(100, 2, [&] { ++given_back; });
    struct step {
        std::size_t worker;
        std::uint64_t bytes, held;  // held: what the worker still holds when its job leaves
        int given_back;             // the calls so far, once the job entered
        std::uint64_t peak;         // the peak so far
    };
    const std::vector<step> steps = {
        {0, 60, 0, 0, 60},
        {1, 30, 0, 0, 90},   // beside worker 0's 60 kept
        {0, 50, 20, 0, 90},  // in its own 60, beside worker 1's 30
        {1, 80, 0, 1, 100},  // 80 + 60 kept: given back, worker 0 then keeps the 20 it holds
        {0, 10, 0, 1, 100},  // 20 of its own + 80 kept by worker 1
        {1, 500, 0, 2, 500}, // larger than the budget: alone, once nothing more can be given back
    };
    for (std::size_t ticket = 0; ticket < steps.size(); ++ticket) {
        const step& s = steps[ticket];
        ASSERT_TRUE(admission.enter(ticket, s.bytes, {}, s.worker)) << ticket;
        EXPECT_EQ(given_back, s.given_back) << ticket;
        EXPECT_EQ(admission.peak(), s.peak) << ticket;
        admission.leave(s.bytes, s.worker, s.held);
    }
}
