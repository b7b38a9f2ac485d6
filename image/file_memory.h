#pragma once

#include <cstdint>

// The data bytes a HEX file's records write, by address, so that a byte written twice is
// counted once and a byte written again with other data is found. The image's pages are always
// kept, the others while the pool lasts (256 KiB: the flash of the largest ATmega, or of a smaller
// one beside its EEPROM, fuses and lock bits). The bytes of a page that finds the pool full
// all count as written for the first time.

constexpr std::uint32_t kMemoryPageSize = 256;  // a run given to writeRun lies in one page

// What writing a run of bytes found.
struct RunWritten {
  std::uint32_t fresh = 0;           // bytes no record wrote before
  std::uint32_t rewritten = 0;       // bytes written before with other data, and not rewritten yet
  std::uint32_t firstRewritten = 0;  // the offsets in the run of the first and the last of them
  std::uint32_t lastRewritten = 0;
};

// Forgets every byte written.
void clearFileMemory();

// Writes count bytes from address on, all within one page of kMemoryPageSize bytes.
RunWritten writeRun(std::uint64_t address, const std::uint8_t* bytes, std::uint32_t count);
