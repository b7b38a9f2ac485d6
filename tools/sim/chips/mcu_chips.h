#pragma once

#include <cstdint>
#include <string>

#include "mcu_chip_rows.h"

// A chip busflash-sim runs real firmware on: the facts of its datasheet that the simulation
// needs beside simavr's core, one row per chip. The rows are made by CMake from the firmware's
// chip and family headers (firmware/chip.h lists them and says what each fact is): every field
// but the name is the fact of the same name, spelt CHIP_SOME_FACT for someFact.
struct McuChip {
  const char* name;                // as simavr and avr-gcc's -mmcu have it
  std::uint32_t flashSize;         // bytes
  std::uint32_t bootStart;         // the boot section at the end of the flash
  std::uint32_t spmPageSize;       // bytes one SPM page erase or write covers
  std::int64_t spmSlowestNs;       // "Programming Time for Flash when Using SPM", at the most
  std::int64_t spmFastestNs;       // and at the least
  std::uint32_t vectorSize;        // bytes per interrupt vector
  std::uint16_t mcucrAddress;      // data address of MCUCR, whose IVSEL moves the vectors
  int bootFuse;                    // the fuse byte with BOOTSZ1:0 and BOOTRST: 1 high, 2 extended
  std::uint32_t smallestBootSize;  // bytes of the boot section with BOOTSZ1:0 = 11
  int lineUart;                    // the line's UART: 0 for simavr's UART '0'
};

// The chip of MCUs that --mcu does not name.
constexpr const char* kDefaultMcuChip = BUSFLASH_DEFAULT_MCU_CHIP;

// The row of the chip called name; nullptr when there is none.
const McuChip* findMcuChip(const std::string& name);
// The table's chips, as "atmega168pa, atmega328p, ...".
std::string mcuChipNames();
