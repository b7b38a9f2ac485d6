// Reads built on getByte, the same for every platform.

#include <cstdint>

#include "pause.h"
#include "serial_port.h"
#include "stopwatch.h"

namespace {

// The time left before the limit passes, in milliseconds; 0 or less means none is left.
std::int64_t remainingMs(const Stopwatch& stopwatch, std::uint32_t limitMs) {
  return std::int64_t{limitMs} - std::int64_t{stopwatch.elapsedMs()};
}

bool hasPassed(const Stopwatch& stopwatch, std::uint32_t limitMs) {
  return limitMs < stopwatch.elapsedMs();
}

// The limit passes only when the stopwatch shows more than it. Once the whole milliseconds are
// used up, sleep to the next tick instead of spinning on the clock; no read is made meanwhile.
void waitForTick(const Stopwatch& stopwatch) {
  pauseUs(stopwatch.microsecondsToNextMs());
}

// Moves past the byte just stored at dest[i]; true when it was the terminator, with the NUL
// stored after it.
bool takeTextByte(std::uint8_t* dest, std::uint32_t& i, std::uint8_t terminator) {
  const bool last = dest[i] == terminator;
  ++i;
  if (last)
    dest[i] = 0;
  return last;
}

}  // namespace

int SerialPort::getUntil(std::uint8_t* dest, std::uint8_t terminator, std::uint32_t max) {
  if (max == 0)
    return kSerialNoTerminator;
  std::uint32_t i = 0;
  while (i < max) {
    const int status = getByte(dest + i, 0);
    if (status < 0)
      return status;
    if (status == kSerialOk && takeTextByte(dest, i, terminator))
      return static_cast<int>(i);
  }
  return kSerialNoTerminator;
}

// Returns only when the window has passed or the buffer is full; each byte's read is limited to
// what is left of the window, and a byte that completes as the window passes is kept.
int SerialPort::collect(std::uint8_t* dest, std::uint32_t max, std::uint32_t windowMs) {
  Stopwatch stopwatch;
  stopwatch.restart();
  if (max == 0)
    return 0;
  std::uint32_t i = 0;
  for (;;) {
    const std::int64_t remaining = remainingMs(stopwatch, windowMs);
    if (remaining > 0) {
      const int status = getByte(dest + i, static_cast<std::uint32_t>(remaining));
      if (status < 0)
        return status;
      if (status == kSerialOk) {
        ++i;
        if (hasPassed(stopwatch, windowMs) || i >= max)
          return static_cast<int>(i);
        continue;
      }
    } else if (!hasPassed(stopwatch, windowMs)) {
      waitForTick(stopwatch);
    }
    if (hasPassed(stopwatch, windowMs) || i >= max)
      return static_cast<int>(i);
  }
}

int SerialPort::getUntilTimed(std::uint8_t* dest, std::uint8_t terminator, std::uint32_t max,
                              std::uint32_t limitMs) {
  if (limitMs == 0)
    return getUntil(dest, terminator, max);
  Stopwatch stopwatch;
  stopwatch.restart();
  if (max == 0)
    return kSerialNoTerminator;
  std::uint32_t i = 0;
  for (;;) {
    const std::int64_t remaining = remainingMs(stopwatch, limitMs);
    if (remaining > 0) {
      const int status = getByte(dest + i, static_cast<std::uint32_t>(remaining));
      if (status < 0)
        return status;
      if (status == kSerialOk) {
        if (takeTextByte(dest, i, terminator))
          return static_cast<int>(i);
        if (hasPassed(stopwatch, limitMs)) {
          dest[i] = 0;
          return 0;
        }
        if (i >= max)
          return kSerialNoTerminator;
        continue;
      }
    } else if (!hasPassed(stopwatch, limitMs)) {
      waitForTick(stopwatch);
    }
    if (hasPassed(stopwatch, limitMs)) {
      dest[i] = 0;
      return 0;
    }
    if (i >= max)
      return kSerialNoTerminator;
  }
}
