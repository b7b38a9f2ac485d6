/*
 * Checks the stopwatch's arithmetic on fixed pairs of readings, each a count of seconds and of
 * microseconds, and then the real clock over a short sleep.
 */
#include "stopwatch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "case_name.h"

namespace {

struct ElapsedCase {
  const char* name;
  StopwatchReading start;
  StopwatchReading now;
  std::uint32_t ms;
};

class ElapsedMs : public testing::TestWithParam<ElapsedCase> {};

TEST_P(ElapsedMs, BorrowsAcrossAChangeOfSecond) {
  const ElapsedCase& c = GetParam();
  EXPECT_EQ(elapsedMsBetween(c.start, c.now), c.ms);
}

// The remainder is cut off, not rounded: from {10, 900000} to {12, 100999} is 1,200,999
// microseconds, which gives 1200.
INSTANTIATE_TEST_SUITE_P(
    Readings, ElapsedMs,
    testing::Values(ElapsedCase{"same_instant", {10, 500}, {10, 500}, 0},
                    ElapsedCase{"200us_across_a_second", {10, 999900}, {11, 100}, 0},
                    ElapsedCase{"one_and_a_half_seconds", {10, 250000}, {11, 750000}, 1500},
                    ElapsedCase{"borrow_with_remainder", {10, 900000}, {12, 100999}, 1200},
                    ElapsedCase{"just_under_a_millisecond", {5, 0}, {5, 999}, 0},
                    ElapsedCase{"exactly_a_millisecond", {5, 0}, {5, 1000}, 1}),
    CaseName());

TEST(Stopwatch, MicrosecondsToNextTick) {
  EXPECT_EQ(microsecondsToNextMs({1, 0}, {1, 0}), 1000u);
  EXPECT_EQ(microsecondsToNextMs({1, 0}, {1, 999}), 1u);
  // 200 microseconds have passed across the change of second, so 800 remain.
  EXPECT_EQ(microsecondsToNextMs({1, 999900}, {2, 100}), 800u);
}

TEST(Stopwatch, MeasuresATrueSleep) {
  Stopwatch stopwatch;
  stopwatch.restart();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  const std::uint32_t elapsed = stopwatch.elapsedMs();
  // A sleep lasts at least the time asked for but may overrun on a busy machine, hence the wide
  // upper limit.
  EXPECT_GE(elapsed, 30u);
  EXPECT_LT(elapsed, 5000u);
  const StopwatchReading now = readClock();
  EXPECT_GE(now.microseconds, 0);
  EXPECT_LT(now.microseconds, 1000000);
}

}  // namespace
