#pragma once

#include <cstddef>
#include <cstdint>

#include "run_options.h"
#include "serial_port.h"
#include "wire_bytes.h"

// busflash --census: after the count each device answers with its index and its tag, so that two
// devices on one index show before the first page; after the last page each answers with the
// first page it did not prove, so that a failure names its device.

constexpr int kCensusRefused = -9;  // --census: the census refused the line before the first page

// What the census found at one index.
struct CensusIndex {
  bool first = false;      // answered the census request
  bool collision = false;  // an answer there was not one device's: two devices share the index
  int tag = -1;            // -1: no tag read
  int last = -1;           // the last census: -1 not asked, 0 no answer, 1 answered
  int notProved = -1;      // the first page not proved, from the last census; -1: none
};

struct CensusFacts {
  bool asked = false;  // the run took a census
  int answers = -1;    // answers to the census request; -1: not sent
  int lastAnswers = -1;
  int garbledBytes = 0;  // bytes of either census that were no device's answer
  bool refused = false;
  CensusIndex indexes[kMaxDevices];
};

// How a census request ended.
struct CensusStep {
  int writeStatus = kSerialOk;  // the request's write; anything else ended the run
  int readStatus = kSerialOk;   // a failed read, which ends the run too
  bool refused = false;         // the census request: no page may be sent
  int errors = 0;               // the last census request: 1 when it found a fault
};

// The census request, right after the count: its window, and the verdict on its answers with the
// reasons on standard error. The line is refused when two devices share an index, or when the
// answers are more or fewer than the devices counted (or expected).
CensusStep takeCensus(SerialPort& port, int deviceCount, const RunOptions& options,
                      CensusFacts& facts);

// The last census request, after the last page's window (quietMs after the last frame's end:
// with --fast it waits the rest of kCensusQuietMs first). Every device of the census must answer
// that it proved every page; each that did not, and each index that no longer answers, is named
// on standard error, and together they count as one error.
CensusStep takeLastCensus(SerialPort& port, const RunOptions& options, std::uint32_t quietMs,
                          CensusFacts& facts);
