#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mcu_config.h"
#include "mcu_report.h"
#include "message_reader.h"

// The verdict on each simulated MCU once the run is over: what it holds against what the flasher
// sent and what --verify names, and whether its timing and its RS-485 driver kept to the line.

// Figures gathered as the MCU runs; read once it has stopped.
struct McuCoreStats {
  std::int64_t maxBehindNs = 0;  // how late it sent a byte, or took one in, after its time
  std::int64_t maxAheadNs = 0;
  std::int64_t simulatedNs = 0;
  double cpuSeconds = 0;   // on real time, the time spent running it, whichever thread did
  int lateInputs = 0;      // bytes that reached it after their time on the line
  int spmPageWrites = 0;   // SPM page writes (of SPM_PAGESIZE bytes)
  int spmWhileBusy = 0;    // SPM operations started before the previous one had finished
  std::uint32_t baud = 0;  // what the firmware set its UART to (0: never set)
  // With a transmit-enable pin: bytes sent while it was not asserted from start bit to stop bit,
  // and the longest it stayed asserted past the end of a byte (blocking the next answer).
  int bytesWithoutEnable = 0;
  std::int64_t longestHoldNs = 0;
};

// What one MCU did, as its core and the line saw it.
struct McuFacts {
  int number = 0;  // from 1
  int index = 0;   // its EEPROM byte 0
  int tag = -1;    // its EEPROM bytes 1-2 at the end
  McuCoreStats stats;
  DeviceFlash flash{};                // its first 16 KiB
  std::vector<std::uint8_t> whole;    // its whole flash at the end
  std::vector<std::uint8_t> initial;  // its whole flash once loaded
  std::uint32_t spmPageSize = 128;    // its chip's SPM page
  bool runsApplication = false;
  std::string state;
  int collisions = 0;  // its bytes that met another MCU's on the wire
  std::vector<McuPageWrite> pageWrites;
  double finishAnswerMs = -1;
};

// The result of one MCU; its failures go into report. carried: what the page frames carried;
// expected, when given, is what it must hold below 0x3A00, whatever its flash's faults.
McuResult judgeMcu(const McuFacts& facts, const McuConfig& config, const DeviceFlash& carried,
                   const DeviceFlash* expected, const std::string& expectedName, McuReport& report);

// How the simulator itself kept to the wall clock (zero on virtual time): the latest a byte of the
// MCUs went to the flasher after its time on the line, and the longest the flasher's bytes waited
// on the terminal before the simulator read them. A stall of its own makes the run void, whatever
// the MCUs did.
struct SimulatorTiming {
  std::int64_t lateSendNs = 0;
  std::int64_t inputWaitNs = 0;
};
void judgeSimulator(const SimulatorTiming& timing, McuReport& report);
