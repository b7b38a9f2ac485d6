#include "mcu_chips.h"

#include "boot_sections.h"

namespace {

constexpr McuChip kChips[] = {BUSFLASH_MCU_CHIP_ROWS};

// busflash lets a merged bootloader through --strict where the table of flash sizes and boot
// sections says one can start: every chip simulated must be one of its rows.
constexpr bool everyChipIsAFlashRow() {
  for (const McuChip& chip : kChips) {
#define BUSFLASH_IS_FLASH_ROW(flash, smallest) \
  || (chip.flashSize == (flash) && chip.smallestBootSize == (smallest))
    if (!(false BUSFLASH_AVR_FLASH_SIZES(BUSFLASH_IS_FLASH_ROW)))
      return false;
#undef BUSFLASH_IS_FLASH_ROW
  }
  return true;
}
static_assert(everyChipIsAFlashRow(), "a chip header disagrees with wire/boot_sections.h");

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
