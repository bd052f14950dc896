// How velmar-find shares the machine: the job plan, and the admission of jobs
// under a memory budget, with real threads.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <utility>
#include <vector>

#include "app/find/find_jobs.h"
#include "tests/support/wait_for.h"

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

// Jobs on threads of their own, each asking to enter with its ticket and
// estimate; the test says when each leaves.
struct jobs_asking {
    job_admission& admission;
    std::vector<std::atomic<bool>> entered;
    std::vector<std::thread> threads;

    jobs_asking(job_admission& a, const std::vector<std::pair<std::size_t, std::uint64_t>>& jobs)
        : admission(a), entered(jobs.size())
    {
        for (std::size_t k = 0; k < jobs.size(); ++k)
            threads.emplace_back([this, k, job = jobs[k]] { entered[k] = admission.enter(job.first, job.second); });
    }
    ~jobs_asking()
    {
        admission.stop();
        for (auto& t : threads)
            t.join();
    }
};

}  // namespace

TEST(JobAdmission, StaysWithinTheBudgetAndKeepsTicketOrder)
{
    // Job 1 does not fit beside job 0; job 2 would, but may not pass job 1.
    job_admission admission(100);
    ASSERT_TRUE(admission.enter(0, 90));
    jobs_asking asking(admission, {{2, 5}, {1, 50}});
    ASSERT_TRUE(wait_for([&] { return admission.waiting() == 2; })) << "a later ticket passed an earlier one";
    EXPECT_FALSE(asking.entered[0] || asking.entered[1]);
    admission.leave(90);
    EXPECT_TRUE(wait_for([&] { return asking.entered[0] && asking.entered[1]; }));  // 50 + 5 fit
    EXPECT_EQ(admission.peak(), 90u);
}

TEST(JobAdmission, AJobLargerThanTheBudgetRunsAlone)
{
    job_admission admission(100);
    ASSERT_TRUE(admission.enter(0, 10));
    jobs_asking asking(admission, {{1, 500}, {2, 10}});
    ASSERT_TRUE(wait_for([&] { return admission.waiting() == 2; }));
    admission.leave(10);
    ASSERT_TRUE(wait_for([&] { return asking.entered[0] && admission.waiting() == 1; }));
    EXPECT_FALSE(asking.entered[1]);  // not beside the large one
    admission.leave(500);
    EXPECT_TRUE(wait_for([&] { return asking.entered[1].load(); }));
    EXPECT_EQ(admission.peak(), 500u);
}

TEST(JobAdmission, JobsThatFitEnterAtOnce)
{
    job_admission admission(100);
    for (std::size_t ticket = 0; ticket < 4; ++ticket)
        EXPECT_TRUE(admission.enter(ticket, 25));  // would block forever if refused
    EXPECT_EQ(admission.peak(), 100u);
    EXPECT_EQ(admission.waiting(), 0u);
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
    ASSERT_TRUE(wait_for([&] { return admission.waiting() == 3; }));
    admission.stop();
    for (auto& t : waiters)
        t.join();
    EXPECT_EQ(refused, 3);
    EXPECT_EQ(admission.waiting(), 0u);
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
