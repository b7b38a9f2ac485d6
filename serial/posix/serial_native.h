#pragma once

#include <termios.h>

#include <cstdint>

// A POSIX serial device: its descriptor, whether close must clear the low-latency flag that
// open set, the settings open found, which close puts back, and whether it has hung up.
struct SerialHandle {
  int fd;
  bool restoreLowLatency;
  termios original;
  bool hungUp;
};

constexpr SerialHandle kNoHandle{-1, false, {}, false};

// The Win32 COMMTIMEOUTS record, kept with the port so that the last read's limit stays in it.
struct SerialTimeouts {
  std::uint32_t ReadIntervalTimeout;
  std::uint32_t ReadTotalTimeoutMultiplier;
  std::uint32_t ReadTotalTimeoutConstant;
  std::uint32_t WriteTotalTimeoutMultiplier;
  std::uint32_t WriteTotalTimeoutConstant;
};
