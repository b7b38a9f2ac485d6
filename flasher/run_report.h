#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>

#include "bootloader_protocol.h"
#include "firmware_image.h"
#include "run_options.h"

// What a run did, for its report; the flashing sequence fills it as it goes.
struct RunFacts {
  int entryAttempts = 0;
  int deviceCount = -1;        // -1: the run stopped before the count
  int pages[kPageCount] = {};  // acknowledgements of each page; -1: not reached
  int finalCount = -1;         // -1: not reached
  int errors = 0;
};

struct RunReport {
  std::time_t started;
  std::uint32_t durationMs;
  const char* port;
  const char* hexFile;
  const FirmwareImage* image;  // nullptr: the file could not be read
  const RunOptions* options;
  const RunFacts* facts;
  int status;
  const char* message;  // the last line the run printed
};

// CRC-32 (IEEE 802.3: reflected, polynomial 0x04C11DB7, initial and final value 0xFFFFFFFF).
std::uint32_t crc32(const std::uint8_t* bytes, std::size_t count);

// Appends the report as one line of JSON; false when it could not be written.
bool appendRunReport(std::FILE* file, const RunReport& report);
