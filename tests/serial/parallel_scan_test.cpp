// The holder scan's threads: every process is looked into exactly once, whatever the number of
// them, and a holder found stops the others from starting on more.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <vector>

#include "parallel_scan.h"

namespace {

struct Visits {
  std::vector<std::atomic<int>> counts;
  std::size_t stopAt;  // the index whose work returns false; past the end: none
};

bool visit(std::size_t index, void* context) {
  Visits& visits = *static_cast<Visits*>(context);
  visits.counts[index].fetch_add(1);
  return index != visits.stopAt;
}

TEST(RunInParallel, WorksOnEveryIndexExactlyOnce) {
  for (const std::size_t count : {0u, 1u, 2u, 3u, 4u, 5u, 1000u, 100000u}) {
    SCOPED_TRACE(count);
    Visits visits{std::vector<std::atomic<int>>(count), count};
    runInParallel(count, visit, &visits);
    for (std::size_t i = 0; i < count; ++i)
      ASSERT_EQ(visits.counts[i].load(), 1) << "index " << i;
  }
}

TEST(RunInParallel, AStopEndsItEarlyAndNothingTwice) {
  constexpr std::size_t kCount = 100000;
  Visits visits{std::vector<std::atomic<int>>(kCount), 10};
  runInParallel(kCount, visit, &visits);
  std::size_t visited = 0;
  for (std::size_t i = 0; i < kCount; ++i) {
    ASSERT_LE(visits.counts[i].load(), 1) << "index " << i;
    visited += static_cast<std::size_t>(visits.counts[i].load());
  }
  EXPECT_EQ(visits.counts[10].load(), 1);
  // The other threads stop at their next index: far fewer than all.
  EXPECT_LT(visited, kCount / 2);
}

}  // namespace
