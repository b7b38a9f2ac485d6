#include "reply_window.h"

#include <cstdint>

#include "pause.h"
#include "stopwatch.h"

namespace {

// The time left before the limit passes, in milliseconds; 0 or less means none is left.
std::int64_t remainingMs(const Stopwatch& stopwatch, std::uint32_t limitMs) {
  return std::int64_t{limitMs} - std::int64_t{stopwatch.elapsedMs()};
}

bool hasPassed(const Stopwatch& stopwatch, std::uint32_t limitMs) {
  return limitMs < stopwatch.elapsedMs();
}

// Gathers what arrives until the window has passed, or until early's answers are in and its
// guard passed quietly, or (quietMs above 0) until quietMs passed with nothing arriving. A full
// buffer ends the window, unless wrapAround, when the next byte goes to its start again; returns
// the count gathered. Once the whole milliseconds are used up it sleeps to the next tick instead
// of spinning on the clock, as collect does.
int gather(SerialPort& port, std::uint8_t* dest, std::uint32_t max, std::uint32_t windowMs,
           bool wrapAround, const EarlyEnd* early, std::uint32_t quietMs) {
  Stopwatch stopwatch;
  stopwatch.restart();
  if (max == 0)
    return 0;
  std::uint32_t i = 0;
  std::uint32_t answered = 0;
  for (;;) {
    const std::int64_t remaining = remainingMs(stopwatch, windowMs);
    if (remaining > 0) {
      const bool answersIn = early != nullptr && answered >= early->answers;
      const std::uint32_t quiet = !answersIn                  ? quietMs
                                  : answered > early->answers ? early->surplusGuardMs
                                                              : early->guardMs;
      const bool guarding = answersIn || quietMs > 0;
      const std::uint32_t limit =
          guarding && quiet < remaining ? quiet : static_cast<std::uint32_t>(remaining);
      std::uint8_t* at = dest + (wrapAround ? i % max : i);
      const int status = port.getByte(at, limit);
      if (status < 0)
        return status;
      if (status == kSerialOk) {
        if (early != nullptr && (early->ack < 0 || *at == early->ack))
          ++answered;
        ++i;
        if (hasPassed(stopwatch, windowMs) || (!wrapAround && i >= max))
          return static_cast<int>(i);
        continue;
      }
      if (guarding)
        return static_cast<int>(i);  // quiet for the guard: all answers in, or nothing to drain
    } else if (!hasPassed(stopwatch, windowMs)) {
      pauseUs(stopwatch.microsecondsToNextMs());
    }
    if (hasPassed(stopwatch, windowMs))
      return static_cast<int>(i);
    if (!wrapAround && i >= max)
      return static_cast<int>(i);
  }
}

}  // namespace

int collectAnswers(SerialPort& port, std::uint8_t* dest, std::uint32_t max, std::uint32_t windowMs,
                   const EarlyEnd& early) {
  return gather(port, dest, max, windowMs, false, &early, 0);
}

int drainLine(SerialPort& port, std::uint8_t* scratch, std::uint32_t size, std::uint32_t windowMs,
              std::uint32_t quietMs) {
  return gather(port, scratch, size, windowMs, true, nullptr, quietMs);
}
