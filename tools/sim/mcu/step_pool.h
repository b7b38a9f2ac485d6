#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

// A small fixed pool of threads for one step of work in shares: every share runs side by side,
// the caller's thread taking share 0, and run returns once all are done. With one thread it runs
// the share on the caller's thread alone.
class StepPool {
 public:
  explicit StepPool(int threads);
  ~StepPool();
  StepPool(const StepPool&) = delete;
  StepPool& operator=(const StepPool&) = delete;

  int threads() const { return static_cast<int>(workers_.size()) + 1; }
  // Runs work(share) for every share from 0 to threads() - 1.
  void run(const std::function<void(int)>& work);

  // The processors this process may run on.
  static int processors();

 private:
  void serve(int share);

  std::vector<std::thread> workers_;
  const std::function<void(int)>* work_ = nullptr;
  std::atomic<std::uint64_t> step_{0};  // moves on for every step, and once more to stop
  std::atomic<int> running_{0};         // the workers' shares not yet done
  bool stopping_ = false;
};
