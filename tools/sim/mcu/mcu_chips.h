#pragma once

#include <cstdint>
#include <string>

// A chip busflash-sim runs real firmware on: the facts of its datasheet that the simulation
// needs beside simavr's core, one row per chip.
struct McuChip {
  const char* name;                // as simavr and avr-gcc's -mmcu have it
  std::uint32_t flashSize;         // bytes
  std::uint32_t bootStart;         // the boot section at the end of the flash, 1 or 2 KiB
  std::uint32_t spmPageSize;       // bytes one SPM page erase or write covers
  std::int64_t spmSlowestNs;       // "Programming Time for Flash when Using SPM", at the most
  std::int64_t spmFastestNs;       // and at the least (each chip's own RC oscillator times it)
  std::uint32_t vectorSize;        // bytes per interrupt vector
  std::uint32_t vectorCount;       // the reset vector included
  std::uint16_t mcucrAddress;      // data address of MCUCR, whose IVSEL moves the vectors
  int bootFuse;                    // the fuse byte with BOOTSZ1:0 and BOOTRST: 1 high, 2 extended
  std::uint32_t smallestBootSize;  // bytes of the boot section with BOOTSZ1:0 = 11
};

// The row of the chip called name; nullptr when there is none.
const McuChip* findMcuChip(const std::string& name);
// The table's chips, as "atmega168pa, atmega328p, ...".
std::string mcuChipNames();
