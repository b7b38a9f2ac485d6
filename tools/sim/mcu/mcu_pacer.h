#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <vector>

#include "mcu_bus.h"

// The MCUs on the wall clock: the same engine as on virtual time, its line's time being the wall
// clock's from the bus's time zero, all on the caller's thread (and the bus's pool). The MCUs
// run a little ahead of the clock, and further where the flasher waits for them, so that a
// thread woken late holds nothing back; the bytes they answer are held until their time on the
// line has come. The flasher's bytes go onto the line as they are read, or where the MCUs have
// got to when that is later.
class McuPacer {
 public:
  using Clock = McuClock;

  explicit McuPacer(McuBus& bus) : bus_(bus) {}

  // Bytes the flasher wrote, read now (readUs on the caller's clock, for the reader's record);
  // they came after cameAfter, the last look that found none (none known: the epoch).
  void lineIn(const std::uint8_t* bytes, std::size_t count, Clock::time_point cameAfter,
              std::int64_t readUs, std::vector<Message>& messages);
  // Runs the MCUs on when they are due, and appends the bytes whose time on the line has come,
  // each with the wall clock's reading when it was whole.
  void step(std::vector<std::uint8_t>& bytes, std::vector<Clock::time_point>& whole);
  // When step is due next.
  Clock::time_point nextStep() const;
  // At the end: every MCU runs up to now, however far behind it fell; a byte still held past its
  // time counts as sent late.
  void catchUp();
  // The latest a byte went to the flasher after its time on the line, and the longest the
  // flasher's bytes waited to be read where the line was free for them: this thread away.
  std::int64_t lateSendNs() const { return lateSendNs_; }
  std::int64_t inputWaitNs() const { return inputWaitNs_; }

 private:
  std::int64_t nowNs() const;
  std::int64_t dueTo() const;

  McuBus& bus_;
  std::int64_t ranTo_ = 0;  // every MCU has run up to here on the line
  std::deque<McuBus::TimedReply> held_;
  std::int64_t lateSendNs_ = 0;
  std::int64_t inputWaitNs_ = 0;
};
