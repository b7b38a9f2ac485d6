#pragma once

#include <cstdint>

#include "bootloader_protocol.h"

// What the options ask of a run beyond its two arguments. With none given, a run is exactly the
// two-argument run, byte for byte and millisecond for millisecond.
struct RunOptions {
  int expect = 0;  // the devices the count must find, 1 to 64; 0: whatever it finds
  std::uint8_t entry[4] = {BUSFLASH_ENTRY_SEQUENCE};
  bool fast = false;                 // end a reply window once all expected answers are in
  const char* reportPath = nullptr;  // append a line of JSON about the run here
  bool strict = false;  // refuse a HEX file that holds what is not sent, or damaged records
  bool census = false;  // ask each device its index after the count, and its verdict at the end
};

// --fast. The guard of a window that ends early: after the expected answers, this long with
// nothing more arriving. The answers of 64 devices, each in its 20 us slot, spread over 1.28 ms
// and the guard only begins after the last expected one; a USB adapter sends them on together,
// within one 1 ms frame. A byte that comes later still falls into the next window, where it
// shows as an error; the finish window, which has no next one, keeps its pause and full length.
constexpr std::uint32_t kFastGuardMs = 1;
// The drain ends once the line has been quiet this long (its whole window at most): longer than
// a USB adapter holds bytes back (a latency timer of 16 ms and the next 1 ms frame).
constexpr std::uint32_t kFastDrainQuietMs = 20;
// The entry reply is judged by its length. Exactly one byte a device ends its window after the
// short guard (a byte after it reaches the count, which then fails); a longer reply waits this
// long for the rest, so that an adapter sending it in two packets leaves none for the count.
constexpr std::uint32_t kFastEntrySurplusGuardMs = kFastDrainQuietMs;
