#include "flash_check.h"

#include <cstdio>

std::uint32_t flashDigest(const DeviceFlash& flash) {
  std::uint32_t hash = 2166136261u;
  for (std::uint8_t byte : flash) {
    hash ^= byte;
    hash *= 16777619u;
  }
  return hash;
}

std::size_t firstDifference(const DeviceFlash& flash, const DeviceFlash& expected) {
  std::size_t at = 0;
  while (at < kProgrammedEnd && flash[at] == expected[at])
    ++at;
  return at;
}

std::string flashDifference(const DeviceFlash& flash, const DeviceFlash& expected,
                            const std::string& expectedName) {
  const std::size_t at = firstDifference(flash, expected);
  if (at == kProgrammedEnd)
    return {};
  char values[64];
  std::snprintf(values, sizeof values, " at 0x%04zx (0x%02x, 0x%02x expected)", at, flash[at],
                expected[at]);
  return "differs from " + expectedName + values;
}
