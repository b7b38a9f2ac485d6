#pragma once

#include <cstdint>

// A reading of the monotonic clock, as whole seconds and the microseconds within that second.
struct StopwatchReading {
  std::int32_t seconds;
  std::int32_t microseconds;  // 0 to 999,999
};

// The platform's monotonic clock (with the pauses, in its clock file).
StopwatchReading readClock();

// Whole milliseconds from start to now, borrowing a second when the microseconds went down.
std::uint32_t elapsedMsBetween(StopwatchReading start, StopwatchReading now);

// Microseconds from now until elapsedMsBetween(start, ...) next grows by one.
std::uint32_t microsecondsToNextMs(StopwatchReading start, StopwatchReading now);

// Times reply windows. The clock is monotonic, so a change of the system time during a run
// neither cuts a window short nor stretches it.
struct Stopwatch {
  StopwatchReading start;

  void restart() { start = readClock(); }
  std::uint32_t elapsedMs() const { return elapsedMsBetween(start, readClock()); }
  std::uint32_t microsecondsToNextMs() const { return ::microsecondsToNextMs(start, readClock()); }
};
