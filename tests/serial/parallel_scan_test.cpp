// The holder scan's threads: every process is looked into exactly once, whatever the number of
// them, a holder found stops the others from starting on more, and no more threads work than
// the CPUs the process may run on.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <cstddef>
#include <mutex>
#include <set>
#include <thread>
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

// The work is slow enough that every thread started gets some of it.
bool noteThread(std::size_t, void* context) {
  auto& seen = *static_cast<std::pair<std::mutex, std::set<pthread_t>>*>(context);
  std::this_thread::sleep_for(std::chrono::microseconds(200));
  const std::lock_guard<std::mutex> hold(seen.first);
  seen.second.insert(::pthread_self());
  return true;
}

// taskset, a container's cpuset or a pinned simulator beside it: threads beyond the CPUs the
// process may use only take turns on them, and take those CPUs from whatever else runs there.
TEST(RunInParallel, NoMoreThreadsThanTheCpusItMayRunOn) {
  cpu_set_t before;
  ASSERT_EQ(::sched_getaffinity(0, sizeof before, &before), 0);
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &before))
      cpus.push_back(cpu);
  for (std::size_t allowed = 1; allowed <= std::min<std::size_t>(cpus.size(), 3); ++allowed) {
    SCOPED_TRACE(allowed);
    cpu_set_t narrow;
    CPU_ZERO(&narrow);
    for (std::size_t i = 0; i < allowed; ++i)
      CPU_SET(cpus[i], &narrow);
    ASSERT_EQ(::sched_setaffinity(0, sizeof narrow, &narrow), 0);
    std::pair<std::mutex, std::set<pthread_t>> seen;
    runInParallel(400, noteThread, &seen);
    ::sched_setaffinity(0, sizeof before, &before);
    EXPECT_LE(seen.second.size(), allowed);
    EXPECT_GE(seen.second.size(), 1u);
  }
}

}  // namespace
