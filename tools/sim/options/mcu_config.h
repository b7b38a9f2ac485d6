#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mcu_chips.h"
#include "message_reader.h"

// A fault of the line that reaches one MCU only, in the first message of its kind (for a page,
// the first frame of that page) that the flasher sends, or in every one (--corrupt).
enum class LineFaultType { kDamage, kDrop, kInsert, kInsertAfter, kFlip };
struct McuLineFault {
  LineFaultType type = LineFaultType::kDamage;
  int mcu = 0;                             // from 1
  MessageKind kind = MessageKind::kEntry;  // not kFlood nor kReset
  int page = 0;                            // kPage: the page's index
  std::size_t offset = 0;                  // kDamage, kDrop: the byte within the message
  std::uint8_t value = 0;  // kDamage: what the MCU receives instead; kFlip: the bits flipped
  std::vector<std::uint8_t> bytes;  // kInsert, kInsertAfter: what the MCU receives
  int afterMs = 0;                  // kInsertAfter: from the message's last byte
  bool everyTime = false;           // in every such message, not the first only
};

// How busflash-sim runs real firmware on simulated microcontrollers (--firmware).
struct McuConfig {
  // The ELF every MCU runs from its reset, or one per MCU as FILE,FILE,...; empty: the protocol
  // model.
  std::string firmwarePath;
  std::string mcu = kDefaultMcuChip;  // a chip of the chip table for every MCU, or one per MCU
  std::uint32_t frequencyHz = 16000000;
  int devices = 3;
  std::vector<int> indexes;  // EEPROM byte 0 of each MCU; empty: 0 ... devices - 1
  std::vector<int> tags;     // EEPROM bytes 1-2 of each MCU; empty: erased, as a new chip's
  std::string appPath;  // an application preloaded below the boot section, run before the command
  // Faults of a real line.
  int corruptDevice = -1;  // from 1: this MCU receives one wrong data byte in page corruptPage
  int corruptPage = -1;
  int silentFromPage = -1;  // no reply reaches the flasher from this page's frame on
  std::vector<McuLineFault> lineFaults;
  // Faults of one MCU's flash: SPM cannot change its application section (boot lock bits BLB0 in
  // mode 2 or 3), or one bit stays 1 whatever is written.
  std::vector<int> lockedApps;  // MCUs from 1
  struct StuckBit {
    int mcu = 0;  // from 1
    std::uint32_t address = 0;
    int bit = 0;
  };
  std::vector<StuckBit> stuckBits;
  // The line's rate: busflash's, or a peer's at the rate its bootloader's UART runs (--baud).
  std::uint32_t lineBaud = BUSFLASH_BAUD_RATE;
  // An RS-485 transmit-enable pin the firmware drives, checked against every byte it sends.
  char txenPort = 0;  // 'B' to 'D'; 0: none
  int txenBit = 0;
  bool txenActiveHigh = true;
};

// The line's timing, in nanoseconds, shared by the engine and its report.
constexpr std::int64_t kMaxBehindNs = 1000000;  // an MCU later than this makes the run void
// A byte's ten bits on the line, to the nanosecond: 10,000 at busflash's 1,000,000 baud.
inline std::int64_t lineByteNs(const McuConfig& config) {
  const std::int64_t baud = config.lineBaud;
  return (std::int64_t{10} * 1000000000 + baud / 2) / baud;
}
