#include "parallel_scan.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>

namespace {

// The calling thread and three more: the holder scan beside 2,000 processes takes a quarter of
// its time on one thread, and more threads gain little once /proc's locks are shared.
constexpr int kThreads = 4;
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

// As many more threads as the machine has further processors, and the work has indexes.
int extraThreads(std::size_t count) {
  const long processors = ::sysconf(_SC_NPROCESSORS_ONLN);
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
