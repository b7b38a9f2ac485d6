#pragma once

#include "firmware_image.h"
#include "run_options.h"
#include "run_report.h"

constexpr int kNoReply = -4;          // the devices stayed silent where they must answer
constexpr int kUnexpectedCount = -7;  // --expect N: the count after entry was not N

// Opens the port, brings the devices into their bootloader, counts them, sends every page,
// finishes and recounts. Returns 0 when every count matched, the number of mismatched counts,
// or the negative status of what failed. Without options it is the two-argument run.
int runFlashSequence(const char* portName, const FirmwareImage& image,
                     const RunOptions& options = RunOptions{});

// What the last run did, for its report.
const RunFacts& lastRunFacts();
