#include "stopwatch.h"

#include <chrono>

namespace {

constexpr std::int32_t kMicrosecondsPerSecond = 1000000;

// The difference of two readings, borrowing a second when the microseconds went down.
StopwatchReading difference(StopwatchReading start, StopwatchReading now) {
  StopwatchReading d{now.seconds - start.seconds, now.microseconds - start.microseconds};
  if (d.microseconds < 0) {
    d.microseconds += kMicrosecondsPerSecond;
    d.seconds -= 1;
  }
  return d;
}

}  // namespace

StopwatchReading readClock() {
  const auto sinceStart = std::chrono::steady_clock::now().time_since_epoch();
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(sinceStart).count();
  return {static_cast<std::int32_t>(us / kMicrosecondsPerSecond),
          static_cast<std::int32_t>(us % kMicrosecondsPerSecond)};
}

std::uint32_t elapsedMsBetween(StopwatchReading start, StopwatchReading now) {
  const StopwatchReading d = difference(start, now);
  return static_cast<std::uint32_t>(d.seconds) * 1000u +
         static_cast<std::uint32_t>(d.microseconds) / 1000u;
}

std::uint32_t microsecondsToNextMs(StopwatchReading start, StopwatchReading now) {
  const StopwatchReading d = difference(start, now);
  return 1000u - static_cast<std::uint32_t>(d.microseconds) % 1000u;
}
