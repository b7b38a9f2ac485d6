#include <cerrno>
#include <ctime>

#include "pause.h"
#include "stopwatch.h"

namespace {

// Sleeps on the monotonic clock until an absolute time, so a signal cannot stretch the pause.
void sleepNanoseconds(long long ns) {
  timespec until{};
  clock_gettime(CLOCK_MONOTONIC, &until);
  until.tv_sec += static_cast<time_t>(ns / 1000000000LL);
  until.tv_nsec += static_cast<long>(ns % 1000000000LL);
  if (until.tv_nsec >= 1000000000L) {
    until.tv_nsec -= 1000000000L;
    until.tv_sec += 1;
  }
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
  }
}

}  // namespace

StopwatchReading readClock() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Seconds since boot fit 32 bits for 68 years.
  return {static_cast<std::int32_t>(now.tv_sec), static_cast<std::int32_t>(now.tv_nsec / 1000)};
}

void pauseMs(std::uint32_t ms) {
  sleepNanoseconds(static_cast<long long>(ms) * 1000000LL);
}
void pauseUs(std::uint32_t us) {
  sleepNanoseconds(static_cast<long long>(us) * 1000LL);
}
