#pragma once

#include <cstdint>

#include "serial_native.h"  // SerialHandle, SerialTimeouts and kNoHandle of the platform

// Status values of the serial operations.
constexpr int kSerialOk = 1;             // done
constexpr int kSerialNothing = 0;        // the time limit passed with nothing
constexpr int kSerialNoDevice = -1;      // open: no such device
constexpr int kSerialWriteFailed = -1;   // putByte, putText, putBlock: the write failed
constexpr int kSerialLimitFailed = -1;   // reads: applying the time limit failed
constexpr int kSerialOpenFailed = -2;    // open: the device cannot be opened or is held by another
constexpr int kSerialReadFailed = -2;    // reads: the read failed (also a hang-up; see wentAway)
constexpr int kSerialNoSettings = -3;    // open: its current settings cannot be read
constexpr int kSerialNoTerminator = -3;  // getUntil, getUntilTimed: the maximum came first
constexpr int kSerialBadSettings = -5;   // open: the new settings cannot be applied
constexpr int kSerialBadTimeouts = -6;   // open: the timeouts cannot be applied

// Why the last SerialPort::open refused a device that exists (who holds it, when that can be
// seen), in words for the user; empty when it did not.
const char* openRefusal();

// What the last SerialPort::open could not check on a device it took ("could not look for other
// holders of PORT: ..."), in words for the user; empty when nothing.
const char* openNote();

// One serial communications device, held for the whole run. Every operation returns a
// status and never throws. Read time limits are in milliseconds; 0 means no limit.
struct SerialPort {
  SerialHandle handle = kNoHandle;
  SerialTimeouts timeouts{};

  SerialPort() = default;
  ~SerialPort();
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  // 1 opened at the given speed, 8 data bits, no parity, one stop bit, exclusively;
  // otherwise one of the open statuses above.
  int open(const char* name, std::uint32_t baud);
  // Nonzero when the device was closed; a second call does nothing and returns 0.
  int close();
  // True once a read or write failed because the device has gone (a hang-up: an adapter
  // unplugged, a board that reset its USB side, the line's far end closed); nothing sent after
  // that reaches a device. False again after close.
  bool wentAway() const;

  int putByte(std::uint8_t byte);
  int putText(const char* text);
  int putBlock(const std::uint8_t* bytes, std::uint32_t count);

  int getByte(std::uint8_t* dest, std::uint32_t limitMs);
  // 1 when exactly count bytes arrived within the limit, 0 when fewer did.
  int getBlock(std::uint8_t* dest, std::uint32_t count, std::uint32_t limitMs);
  // Reads up to and including terminator with no time limit; stores a NUL after it, so dest
  // needs max + 1 bytes. Returns the count stored, terminator included.
  int getUntil(std::uint8_t* dest, std::uint8_t terminator, std::uint32_t max);

  // Gathers whatever arrives within the window, up to max bytes; returns the count stored or
  // a negative read status. Waits out the whole window unless the buffer fills.
  int collect(std::uint8_t* dest, std::uint32_t max, std::uint32_t windowMs);
  // As getUntil within a time limit: 0 when the limit passed first (bytes so far NUL-ended).
  int getUntilTimed(std::uint8_t* dest, std::uint8_t terminator, std::uint32_t max,
                    std::uint32_t limitMs);
};
