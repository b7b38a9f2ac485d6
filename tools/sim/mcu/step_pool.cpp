#include "step_pool.h"

#include <sched.h>

#include <algorithm>

namespace {

// A step lasts tens of microseconds: a thread looks this many times before it sleeps on the
// atomic, which costs a system call each way.
constexpr int kSpins = 4000;

template <typename T, typename Ready>
void waitUntil(const std::atomic<T>& value, Ready ready) {
  for (int i = 0; i < kSpins; ++i) {
    if (ready(value.load(std::memory_order_acquire)))
      return;
  }
  for (T seen = value.load(std::memory_order_acquire); !ready(seen);
       seen = value.load(std::memory_order_acquire))
    value.wait(seen, std::memory_order_acquire);
}

}  // namespace

StepPool::StepPool(int threads) {
  for (int share = 1; share < threads; ++share)
    workers_.emplace_back([this, share] { serve(share); });
}

StepPool::~StepPool() {
  stopping_ = true;
  step_.fetch_add(1, std::memory_order_release);
  step_.notify_all();
  for (std::thread& worker : workers_)
    worker.join();
}

int StepPool::processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0)
    return 1;
  return std::max(1, CPU_COUNT(&set));
}

void StepPool::run(const std::function<void(int)>& work) {
  if (workers_.empty()) {
    work(0);
    return;
  }
  work_ = &work;
  running_.store(static_cast<int>(workers_.size()), std::memory_order_relaxed);
  step_.fetch_add(1, std::memory_order_release);
  step_.notify_all();
  work(0);
  waitUntil(running_, [](int left) { return left == 0; });
}

void StepPool::serve(int share) {
  std::uint64_t done = 0;
  for (;;) {
    waitUntil(step_, [done](std::uint64_t step) { return step != done; });
    done = step_.load(std::memory_order_acquire);
    if (stopping_)
      return;
    (*work_)(share);
    if (running_.fetch_sub(1, std::memory_order_acq_rel) == 1)
      running_.notify_one();
  }
}
