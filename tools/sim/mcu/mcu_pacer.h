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
  using Clock = McuBus::Clock;

  explicit McuPacer(McuBus& bus) : bus_(bus) {}

  // Bytes the flasher wrote, read now (readUs on the caller's clock, for the reader's record).
  void lineIn(const std::uint8_t* bytes, std::size_t count, std::int64_t readUs,
              std::vector<Message>& messages);
  // Runs the MCUs on when they are due, and appends the bytes whose time on the line has come,
  // each with the wall clock's reading when it was whole.
  void step(std::vector<std::uint8_t>& bytes, std::vector<Clock::time_point>& whole);
  // When step is due next.
  Clock::time_point nextStep() const;
  // At the end: every MCU runs up to now, however far behind it fell.
  void catchUp();

 private:
  std::int64_t nowNs() const;
  std::int64_t dueTo() const;

  McuBus& bus_;
  std::int64_t ranTo_ = 0;  // every MCU has run up to here on the line
  std::deque<McuBus::TimedReply> held_;
};
