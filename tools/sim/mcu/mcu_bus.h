#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "device_bus.h"
#include "mcu_config.h"
#include "mcu_report.h"

// How the MCUs' time moves: with real time, each MCU in a thread of its own (busflash-sim on a
// terminal); or with a virtual line's clock, only as far as its caller runs them.
enum class McuPacing { kRealTime, kVirtual };

// N simulated microcontrollers running real firmware on one line. It knows nothing of the
// terminal: bytes the flasher wrote go in with the time they were read, and the bytes the MCUs
// answer come out, merged as the line merges them, once their time on the line has come; a file
// descriptor becomes readable whenever some are waiting.
class McuBus {
 public:
  using Clock = std::chrono::steady_clock;

  // reader reads the flasher's messages as the bytes go onto the line, for every engine.
  McuBus(const McuConfig& config, DeviceBus& reader, McuPacing pacing = McuPacing::kRealTime);
  ~McuBus();
  McuBus(const McuBus&) = delete;
  McuBus& operator=(const McuBus&) = delete;

  // Loads the firmware (and --app) into every MCU and, on real time, starts them and returns at
  // their time zero, once they run and can take bytes. On virtual time nothing runs until runTo.
  bool start(std::string& error);

  // Waits until every MCU runs its application, as after --app; false after the limit. On
  // virtual time it runs them there, and the line's time zero is where they all are.
  bool waitForApplications(std::chrono::milliseconds limit);

  // A read of the flasher's bytes begins: until lineIn, no MCU runs to where they could be due.
  void readStarts();
  // The bytes of that read, none perhaps, read at nowUs: they go onto the line in order, one byte
  // time each, from the adapter's latency after the read began. messages gets those the reader
  // completed.
  void lineIn(const std::uint8_t* bytes, std::size_t count, std::int64_t nowUs,
              std::vector<Message>& messages);

  // Readable (an eventfd) while takeReplies has bytes to give.
  int wakeFd() const;
  // arrivals, when given, gets when each byte was whole on the line.
  std::vector<std::uint8_t> takeReplies(std::vector<Clock::time_point>* arrivals = nullptr);

  // On virtual time, ns from the line's time zero. The bytes put on the line from startNs (or
  // once the line is free), one byte time each, and read at readUs.
  void lineInAt(const std::uint8_t* bytes, std::size_t count, std::int64_t startNs,
                std::int64_t readUs, std::vector<Message>& messages);
  // Runs every MCU up to ns; the bytes they answered that are whole on the line by then wait in
  // takeTimedReplies.
  void runTo(std::int64_t ns);
  // The soonest a byte not yet taken can be whole on the line: the next time to run them to
  // while a read waits for one.
  std::int64_t nextReplyBoundNs() const;
  struct TimedReply {
    std::int64_t endNs;  // its stop bit's end: when the flasher's receiver has it
    std::uint8_t value;
  };
  std::vector<TimedReply> takeTimedReplies();

  // Stops every MCU and reports; expected, when given, is what each must hold below 0x3A00.
  McuReport stop(const DeviceFlash* expected, const std::string& expectedName);

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};
