#include "mcu_chips.h"

namespace {

// SPM times: 3.7-4.5 ms for a page erase or a page write in each of these datasheets. Vectors:
// avr-libc's _VECTORS_SIZE for each chip, two words (a JMP) each.
constexpr McuChip kChips[] = {
    {"atmega168pa", 0x4000, 0x3C00, 128, 4500000, 3700000, 4, 26, 0x55, 2, 256},
    {"atmega328p", 0x8000, 0x7C00, 128, 4500000, 3700000, 4, 26, 0x55, 1, 512},
    {"atmega644p", 0x10000, 0xF800, 256, 4500000, 3700000, 4, 31, 0x55, 1, 1024},
    {"atmega1284p", 0x20000, 0x1F800, 256, 4500000, 3700000, 4, 35, 0x55, 1, 1024},
};

}  // namespace

const McuChip* findMcuChip(const std::string& name) {
  for (const McuChip& chip : kChips)
    if (name == chip.name)
      return &chip;
  return nullptr;
}

std::string mcuChipNames() {
  std::string names;
  for (const McuChip& chip : kChips)
    names += (names.empty() ? "" : ", ") + std::string(chip.name);
  return names;
}
