#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mcu_config.h"
#include "mcu_line.h"
#include "mcu_pacing.h"
#include "mcu_report.h"
#include "message_reader.h"

// N simulated microcontrollers running real firmware on one line: the fleet of their cores
// (mcu_fleet.h), the line between them and the flasher (mcu_line.h), and the verdict on each at
// the end (mcu_verdict.h). It knows nothing of the terminal: bytes the flasher wrote go in with
// their time on the line, the MCUs run up to the line's time, and the bytes they answer come out
// merged as the line merges them, each with the time it is whole on the line. Times are ns from the
// line's time zero.
class McuBus {
 public:
  using Clock = McuClock;

  // reader reads the flasher's messages as the bytes go onto the line, for every engine.
  McuBus(const McuConfig& config, MessageReader& reader, McuPacing pacing = McuPacing::kRealTime);
  ~McuBus();
  McuBus(const McuBus&) = delete;
  McuBus& operator=(const McuBus&) = delete;

  // Loads the firmware (and --app) into every MCU. On real time the line's time zero is now, and
  // the MCUs of a long line are shared out to a few threads.
  bool start(std::string& error);

  // Runs the MCUs a millisecond at a time until every one runs its application, as after --app
  // (on real time, no faster than the wall clock); false after the limit. The line's time zero is
  // then where they all are.
  bool waitForApplications(std::chrono::milliseconds limit);

  // On real time: the wall clock's reading at the line's time zero.
  Clock::time_point lineZero() const;

  // The bytes put on the line from startNs (or once the line is free), one byte time each, and
  // read at readUs. messages gets those the reader completed.
  void lineInAt(const std::uint8_t* bytes, std::size_t count, std::int64_t startNs,
                std::int64_t readUs, std::vector<Message>& messages);
  // Where the flasher's bytes given so far end on the line: more can start there at the soonest.
  std::int64_t heardToNs() const;
  // When the last page erase or write under way on any MCU ends; -1 when none is.
  std::int64_t selfProgrammingEndNs() const;
  // Runs every MCU up to ns; the bytes they answered that are whole on the line by then wait in
  // takeTimedReplies.
  void runTo(std::int64_t ns);
  // The soonest a byte not yet taken can be whole on the line: the next time to run them to
  // while a read waits for one.
  std::int64_t nextReplyBoundNs() const;
  using TimedReply = McuLineByte;
  std::vector<TimedReply> takeTimedReplies();

  // Stops every MCU and reports; expected, when given, is what each must hold below 0x3A00.
  McuReport stop(const DeviceFlash* expected, const std::string& expectedName);

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};
