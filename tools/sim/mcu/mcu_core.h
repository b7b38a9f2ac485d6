#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "avr_elf.h"
#include "mcu_chips.h"
#include "mcu_pacing.h"
#include "mcu_verdict.h"
#include "message_reader.h"

struct avr_t;
struct elf_firmware_t;

// What one MCU tells the line while it runs; called from the thread that runs it.
class McuListener {
 public:
  // A byte from its start bit to its stop bit's end, at the rate its UART runs.
  virtual void transmitted(int mcu, std::int64_t startNs, std::int64_t endNs,
                           std::uint8_t value) = 0;

 protected:
  ~McuListener() = default;
};

struct McuCoreSetup {
  int number = 0;  // from 0, the MCU's place on the line
  std::uint8_t index = 0;
  int tag = -1;  // EEPROM bytes 1-2, low byte first; -1: erased
  const McuChip* chip = findMcuChip(kDefaultMcuChip);
  std::uint32_t frequencyHz = 16000000;
  std::int64_t spmNs = 0;            // one page erase or page write by SPM on this chip
  const DeviceFlash* app = nullptr;  // loaded below the boot section before the first reset
  char txenPort = 0;                 // an RS-485 transmit-enable pin to watch, as 'D' and 2
  int txenBit = 0;
  bool txenActiveHigh = true;
  // Faults of its flash: SPM page erases and writes below the boot section change nothing, or
  // the bits of a mask stay 1 in the byte at an address after every erase and write.
  bool lockedApp = false;
  std::vector<std::pair<std::uint32_t, std::uint8_t>> stuckBits;  // address, mask
};

// One simulated microcontroller running real firmware in simavr, run by its caller up to a time
// on the line (runTo), whether that time is virtual or the wall clock's. Bytes for its UART
// receiver come with their time on the line; the bytes it transmits go to the listener.
class McuCore {
 public:
  using Clock = McuClock;

  McuCore(const McuCoreSetup& setup, McuListener& listener);
  ~McuCore();
  McuCore(const McuCore&) = delete;
  McuCore& operator=(const McuCore&) = delete;

  // simavr's messages: errors only, to standard error. Before anything else of simavr.
  static void quietSimavr();

  // besideText: the firmware's code outside .text, which simavr's reader leaves out.
  bool load(elf_firmware_t& firmware, const std::vector<FlashSection>& besideText,
            std::string& error);
  // Paced by the wall clock, its time zero being timeZero: how far behind it runs is measured.
  void measureAgainst(Clock::time_point timeZero);
  // Takes the bytes received so far and runs the core up to ns from time zero (no further back
  // than it already is). On the wall clock: began is a reading of it taken just before, where the
  // caller has one (the end of the core run before), and the reading at the end comes back.
  Clock::time_point runTo(std::int64_t ns, Clock::time_point began = {});
  // How far it has run, ns from time zero; INT64_MAX once halted, when it sends nothing more.
  std::int64_t progressNs() const;
  // Before stats() is read.
  void finishStats();
  // When the page erase or write under way ends (ns from time zero); -1 when none is.
  std::int64_t selfProgrammingEndNs() const;

  // Bytes whose start bits reach the receiver at the given times (ns from time zero, in order).
  void receive(const std::vector<std::pair<std::int64_t, std::uint8_t>>& bytes);

  // Whether its program counter is in the application area (below the firmware's code).
  bool inApplication() const { return inApplication_; }

  // Once stopped.
  const McuCoreStats& stats() const { return stats_; }
  DeviceFlash flash() const;  // the first 16 KiB, as busflash's image has them
  int tag() const;            // EEPROM bytes 1-2, where our bootloader keeps its census tag
  std::vector<std::uint8_t> wholeFlash() const;
  std::string state() const;
  bool runsApplication() const;

 private:
  static void onOutput(struct avr_irq_t* irq, std::uint32_t value, void* param);
  static std::uint64_t onInputDue(avr_t* avr, std::uint64_t when, void* param);
  static std::uint64_t onPace(avr_t* avr, std::uint64_t when, void* param);
  static std::uint64_t onSpmDone(avr_t* avr, std::uint64_t when, void* param);
  static int onFlashIoctl(struct avr_io_t* io, std::uint32_t ctl, void* param);
  static void onReset(avr_t* avr);
  static void onVectorTaken(struct avr_irq_t* irq, std::uint32_t value, void* param);
  static std::uint64_t onTransmitBufferFree(avr_t* avr, std::uint64_t when, void* param);
  static void onEnablePin(struct avr_irq_t* irq, std::uint32_t value, void* param);

  bool checkBootFuses(const elf_firmware_t& firmware, std::string& error) const;
  void powerUpSram();
  bool advanceTo(std::int64_t ns);
  void runBetweenTimers();
  void step();
  bool halted() const;
  void takeInput();
  void scheduleInput();
  void fixUartTiming();
  std::int64_t cyclesToNs(std::uint64_t cycles) const;
  std::uint64_t nsToCycles(std::int64_t ns) const;
  std::int64_t nowNs() const;

  McuCoreSetup setup_;
  McuListener& listener_;
  avr_t* avr_ = nullptr;
  struct avr_irq_t* uartIn_ = nullptr;
  struct avr_uart_t* uart_ = nullptr;
  struct avr_flash_t* flashIo_ = nullptr;
  int (*flashIoctl_)(struct avr_io_t*, std::uint32_t, void*) = nullptr;
  void (*chipReset_)(avr_t*) = nullptr;
  static thread_local McuCore* running_;  // the core advanceTo runs on this thread
  bool resetWhileRunning_ = false;        // a reset (the watchdog's) cleared every cycle timer
  bool spmBusy_ = false;
  std::uint64_t spmEndCycle_ = 0;    // of the page erase or write under way
  std::uint32_t uartBitCycles_ = 0;  // the rate stats_.baud was worked out for
  std::int64_t txFreeNs_ = 0;        // when the transmitter has sent everything it was given
  bool enabled_ = false;             // the RS-485 driver, as the enable pin says
  std::int64_t enabledSinceNs_ = 0;
  std::vector<std::pair<std::int64_t, std::int64_t>> sentWhileEnabled_;  // bytes, start and end
  std::uint32_t resetPc_ = 0;        // the boot section's start, where the firmware starts
  std::uint32_t codeStart_ = 0;      // the firmware's lowest address: the application lies below
  std::uint64_t nsPerCycleNum_ = 1;  // 1e9 / the frequency in lowest terms
  std::uint64_t nsPerCycleDen_ = 1;
  std::uint64_t mostCycles_ = 0;  // the largest counts whose product with them fits
  std::uint64_t mostNs_ = 0;
  Clock::time_point timeZero_;
  bool realTime_ = false;  // paced by the wall clock: how far behind it runs counts

  std::vector<std::pair<std::int64_t, std::uint8_t>> arriving_;  // ns, not yet taken in
  std::deque<std::pair<std::uint64_t, std::uint8_t>> input_;     // cycles, taken in
  bool inApplication_ = false;
  McuCoreStats stats_;
};
