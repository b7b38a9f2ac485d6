// The pool that shares a step of the MCUs among a few threads: every share runs once a step, and
// a step ends only when all have.

#include "step_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

TEST(StepPool, RunsEveryShareOnceAStepAndReturnsOnlyWhenAllAreDone) {
  for (const int threads : {1, 2, 4}) {
    SCOPED_TRACE(threads);
    StepPool pool(threads);
    ASSERT_EQ(pool.threads(), threads);
    std::vector<int> runs(static_cast<std::size_t>(threads), 0);
    std::atomic<int> finished{0};
    // The last share is slow: the step must still wait for it.
    for (int step = 0; step < 20; ++step) {
      finished = 0;
      pool.run([&](int share) {
        if (share == threads - 1)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ++runs[static_cast<std::size_t>(share)];
        ++finished;
      });
      ASSERT_EQ(finished.load(), threads);
    }
    for (int share = 0; share < threads; ++share)
      EXPECT_EQ(runs[static_cast<std::size_t>(share)], 20);
  }
}

// Steps of a few microseconds each, as the MCUs take them: no step is lost or run twice.
TEST(StepPool, LosesNoStepInManyShortOnes) {
  StepPool pool(3);
  std::atomic<long> total{0};
  constexpr int kSteps = 20000;
  for (int step = 0; step < kSteps; ++step)
    pool.run([&](int share) { total += share + 1; });
  EXPECT_EQ(total.load(), 6L * kSteps);
}

TEST(StepPool, TakesShareZeroOnTheCallersThread) {
  StepPool pool(2);
  std::thread::id zero;
  pool.run([&](int share) {
    if (share == 0)
      zero = std::this_thread::get_id();
  });
  EXPECT_EQ(zero, std::this_thread::get_id());
}
