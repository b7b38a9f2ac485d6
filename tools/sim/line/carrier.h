#pragma once

#include <cstdint>
#include <utility>
#include <vector>

// What carries the bytes between the flasher and the line end and keeps the clock: busflash-sim's
// pseudo-terminal, or the in-process virtual line. The line end (line_end.h) decides what
// happens on the line; a carrier only hands bytes on.
class Carrier {
 public:
  // Bytes for the flasher, each there to read from its time.
  virtual void toFlasher(const std::vector<std::pair<std::int64_t, std::uint8_t>>& bytes) = 0;
  // The line goes away: what waited to be read goes with it.
  virtual void pullOut() = 0;
  // A signal for the flasher, after an answer.
  virtual void signal(int number) = 0;

 protected:
  ~Carrier() = default;
};
