#include <windows.h>

#include <chrono>

#include "pause.h"
#include "stopwatch.h"

StopwatchReading readClock() {
  const auto sinceStart = std::chrono::steady_clock::now().time_since_epoch();
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(sinceStart).count();
  return {static_cast<std::int32_t>(us / 1000000), static_cast<std::int32_t>(us % 1000000)};
}

void pauseMs(std::uint32_t ms) {
  Sleep(ms);
}

// Sleep has millisecond granularity; a part of a millisecond rounds up to one.
void pauseUs(std::uint32_t us) {
  Sleep((us + 999) / 1000);
}
