#pragma once

#include <cstdint>

#include "serial_port.h"

// How the run reads its reply windows beyond SerialPort::collect's plain window: a window that
// ends once the expected answers are in (--fast), and the drain before each entry. Both read
// with the port's getByte, each byte's read limited to what is left of the window.

// Ends a reply window early once the expected answers are in: answers bytes equal to ack (any
// byte when ack is negative), then guardMs in which nothing more arrived; surplusGuardMs instead
// once more than answers are in.
struct EarlyEnd {
  std::uint32_t answers;
  int ack;
  std::uint32_t guardMs;
  std::uint32_t surplusGuardMs;
};

// As SerialPort::collect, but the window may also end early, as early says.
int collectAnswers(SerialPort& port, std::uint8_t* dest, std::uint32_t max, std::uint32_t windowMs,
                   const EarlyEnd& early);

// Reads and discards whatever arrives within the window, however much, using size bytes of
// scratch; returns the count discarded or a negative read status. With quietMs above 0 it ends as
// soon as quietMs pass with nothing arriving: a line that keeps sending still gets the whole
// window.
int drainLine(SerialPort& port, std::uint8_t* scratch, std::uint32_t size, std::uint32_t windowMs,
              std::uint32_t quietMs = 0);
