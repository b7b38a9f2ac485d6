#include "parallel_scan.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>

namespace {

// The calling thread and up to seven more: the holder scan beside 5,000 processes takes a sixth
// of its time on one thread with eight, and little less with more, once /proc's locks are
// shared.
constexpr int kThreads = 8;
constexpr std::size_t kStackSize = 128 * 1024;  // the work's frames are small: a few hundred bytes

alignas(4096) unsigned char stacks[kThreads - 1][kStackSize];

struct Share {
  std::size_t count;
  bool (*work)(std::size_t, void*);
  void* context;
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
};

void takeIndexes(Share& share) {
  while (!share.stop.load(std::memory_order_relaxed)) {
    const std::size_t index = share.next.fetch_add(1, std::memory_order_relaxed);
    if (index >= share.count)
      return;
    if (!share.work(index, share.context))
      share.stop.store(true, std::memory_order_relaxed);
  }
}

void* runThread(void* share) {
  takeIndexes(*static_cast<Share*>(share));
  return nullptr;
}

// The CPUs this thread may run on (its affinity set, which taskset or a container's cpuset
// narrows), or those online where the set is larger than the call can report.
long usableProcessors() {
  cpu_set_t allowed;
  if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0)
    return CPU_COUNT(&allowed);
  return ::sysconf(_SC_NPROCESSORS_ONLN);
}

// As many more threads as there are further CPUs to run them, and the work has indexes: more
// would only take turns, and take CPUs from what else runs beside the scan.
int extraThreads(std::size_t count) {
  const long processors = usableProcessors();
  long extra = processors > 1 ? processors - 1 : 0;
  if (extra > kThreads - 1)
    extra = kThreads - 1;
  if (count < 2)
    extra = 0;
  else if (static_cast<std::size_t>(extra) > count - 1)
    extra = static_cast<long>(count - 1);
  return static_cast<int>(extra);
}

}  // namespace

void runInParallel(std::size_t count, bool (*work)(std::size_t index, void* context),
                   void* context) {
  Share share{count, work, context};
  pthread_t threads[kThreads - 1];
  int started = 0;
  const int extra = extraThreads(count);
  for (int t = 0; t < extra; ++t) {
    pthread_attr_t attributes;
    if (::pthread_attr_init(&attributes) != 0)
      break;
    if (::pthread_attr_setstack(&attributes, stacks[t], kStackSize) == 0 &&
        ::pthread_create(&threads[started], &attributes, runThread, &share) == 0)
      ++started;
    ::pthread_attr_destroy(&attributes);
  }
  takeIndexes(share);
  for (int t = 0; t < started; ++t)
    ::pthread_join(threads[t], nullptr);
}
