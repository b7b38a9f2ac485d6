#pragma once

#include "firmware_image.h"

constexpr int kNoReply = -4;  // the devices stayed silent where they must answer

// Opens the port, brings the devices into their bootloader, counts them, sends every page,
// finishes and recounts. Returns 0 when every count matched, the number of mismatched counts,
// or the negative status of what failed.
int runFlashSequence(const char* portName, const FirmwareImage& image);
