#include "mcu_chips.h"

namespace {

constexpr McuChip kChips[] = {BUSFLASH_MCU_CHIP_ROWS};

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
