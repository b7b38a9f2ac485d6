#pragma once

#include <cstdint>

#include "bootloader_protocol.h"

// What the options ask of a run beyond its two arguments. With none given, a run is exactly the
// two-argument run, byte for byte and millisecond for millisecond.
struct RunOptions {
  int expect = 0;  // the devices the count must find, 1 to 64; 0: whatever it finds
  std::uint8_t entry[BUSFLASH_ENTRY_LENGTH] = {BUSFLASH_ENTRY_SEQUENCE};
  bool fast = false;                 // end a reply window once all expected answers are in
  const char* reportPath = nullptr;  // append a line of JSON about the run here
  bool strict = false;  // refuse a HEX file that holds what is not sent, or damaged records
  bool census = false;  // ask each device its index after the count, and its verdict at the end
};
