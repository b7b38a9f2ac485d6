#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

// What a run on simulated MCUs showed, per MCU and for the line.

struct McuPageWrite {
  std::uint32_t address;
  double ms;  // from the frame's last byte on the line to this MCU's answer
};

struct McuResult {
  int number = 0;  // from 1
  int index = 0;   // its EEPROM byte 0
  int tag = -1;    // its EEPROM bytes 1-2 at the end: our bootloader's census tag
  int pagesWritten = 0;
  std::uint32_t flashDigest = 0;  // FNV-1a of the whole 16 KiB
  int collisions = 0;             // its bytes that met another MCU's on the wire
  std::vector<McuPageWrite> pageWrites;
  double finishAnswerMs = -1;  // from the finish command's last byte to its answer; -1: none
  bool runsApplication = false;
  std::string state;
  std::string verification;  // empty without --verify
  bool verified = true;
  double maxBehindMs = 0;
  double maxAheadMs = 0;
  double cpuSeconds = 0;
  double simulatedSeconds = 0;
  int lateInputs = 0;
  int spmWhileBusy = 0;
  std::uint32_t baud = 0;
  double rs485HoldMs = -1;  // with --rs485-txen: longest driver hold past a byte's stop bit
  int bytesWithoutEnable = 0;
};

struct McuReport {
  std::string firmware;
  std::string mcu;
  std::vector<McuResult> mcus;
  int collisions = 0;        // merged bytes on the line made of more than one MCU's
  int acknowledgedRuns = 0;  // runs whose count, 29 pages and finish each got one ack per MCU
  std::vector<std::string> failures;  // what makes the run void or the verification fail
  bool timingVoid = false;  // an MCU, or the simulator itself, fell further behind than allowed
  double lateSendMs = 0;    // the simulator: the latest a byte went to the flasher after its time
  double inputWaitMs = 0;   // and the longest the flasher's bytes waited on the terminal unread
};

// One line per MCU and one per failure, for standard error.
std::vector<std::string> mcuReportLines(const McuReport& report);

// The same as one JSON object.
nlohmann::ordered_json mcuReportJson(const McuReport& report);
