#pragma once

#include <cstdint>

// A POSIX serial device: its descriptor, and whether close must clear the low-latency flag
// that open set.
struct SerialHandle {
  int fd;
  bool restoreLowLatency;
};

constexpr SerialHandle kNoHandle{-1, false};

// The Win32 COMMTIMEOUTS record, kept with the port so that the last read's limit stays in it.
struct SerialTimeouts {
  std::uint32_t ReadIntervalTimeout;
  std::uint32_t ReadTotalTimeoutMultiplier;
  std::uint32_t ReadTotalTimeoutConstant;
  std::uint32_t WriteTotalTimeoutMultiplier;
  std::uint32_t WriteTotalTimeoutConstant;
};
