#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "bootloader_protocol.h"
#include "census.h"
#include "firmware_image.h"
#include "hex_facts.h"
#include "run_options.h"

// What a run did, for its report; the flashing sequence fills it as it goes.
struct RunFacts {
  int entryAttempts = 0;
  int entryAnswers = -1;       // bytes of the last entry reply; -1: none taken
  int deviceCount = -1;        // -1: the run stopped before the count
  int pages[kPageCount] = {};  // acknowledgements of each page; -1: not reached
  int finalCount = -1;         // -1: not reached
  int errors = 0;
  CensusFacts census;  // --census
};

struct RunReport {
  std::time_t started;
  std::uint32_t durationMs;
  const char* port;
  const char* hexFile;
  const FirmwareImage* image;  // nullptr: the file could not be read
  const HexFacts* hex;         // what the file holds that is not sent; nullptr: not read
  const RunOptions* options;
  const RunFacts* facts;
  int status;
  const char* message;  // the last line the run printed
};

// CRC-32 (IEEE 802.3: reflected, polynomial 0x04C11DB7, initial and final value 0xFFFFFFFF).
std::uint32_t crc32(const std::uint8_t* bytes, std::size_t count);

// A string in the report holds at most this many bytes of its text (a path longer than any the
// system opens, a message); a longer text is cut and marked.
constexpr std::size_t kReportStringLimit = 32768;
constexpr std::size_t kMessageLimit = 128;  // the last line shown, as messages.h keeps it
// Every byte escapes to at most 6 characters; the rest of a line is under 4 KiB.
constexpr std::size_t kReportLineSize = 6 * (2 * kReportStringLimit + kMessageLimit) + 4096;

// Makes the report's line of JSON, its line break included, in out; returns its length.
std::size_t formatRunReport(const RunReport& report, char (&out)[kReportLineSize]);
