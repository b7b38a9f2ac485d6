#include "stopwatch.h"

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

std::uint32_t elapsedMsBetween(StopwatchReading start, StopwatchReading now) {
  const StopwatchReading d = difference(start, now);
  return static_cast<std::uint32_t>(d.seconds) * 1000u +
         static_cast<std::uint32_t>(d.microseconds) / 1000u;
}

std::uint32_t microsecondsToNextMs(StopwatchReading start, StopwatchReading now) {
  const StopwatchReading d = difference(start, now);
  return 1000u - static_cast<std::uint32_t>(d.microseconds) % 1000u;
}
