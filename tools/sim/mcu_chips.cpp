#include "mcu_chips.h"

#include <sstream>

namespace {

// SPM times: 3.7-4.5 ms for a page erase or a page write in each of these datasheets. Vectors:
// avr-libc's _VECTORS_SIZE for each chip, two words (a JMP) each.
constexpr McuChip kChips[] = {
    {"atmega168pa", 0x4000, 0x3C00, 128, 4500000, 3700000, 4, 26, 0x55, 2, 256},
    {"atmega328p", 0x8000, 0x7C00, 128, 4500000, 3700000, 4, 26, 0x55, 1, 512},
    {"atmega644p", 0x10000, 0xFC00, 256, 4500000, 3700000, 4, 31, 0x55, 1, 1024},
    {"atmega1284p", 0x20000, 0x1FC00, 256, 4500000, 3700000, 4, 35, 0x55, 1, 1024},
};

std::vector<std::string> splitList(const std::string& text) {
  std::vector<std::string> items;
  std::stringstream in(text);
  for (std::string item; std::getline(in, item, ',');)
    items.push_back(item);
  return items;
}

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

bool mcusOfLine(const McuConfig& config, std::vector<McuOfLine>& mcus, std::string& error) {
  const std::vector<std::string> names = splitList(config.mcu);
  const std::vector<std::string> files = splitList(config.firmwarePath);
  const auto devices = static_cast<std::size_t>(config.devices);
  if (names.size() != 1 && names.size() != devices) {
    error = "--mcu names " + std::to_string(names.size()) + " MCUs, --devices " +
            std::to_string(devices);
    return false;
  }
  if (files.size() != 1 && files.size() != devices) {
    error = "--firmware names " + std::to_string(files.size()) + " files, --devices " +
            std::to_string(devices);
    return false;
  }
  mcus.clear();
  for (std::size_t n = 0; n < devices; ++n) {
    const std::string& name = names[names.size() == 1 ? 0 : n];
    const McuChip* chip = findMcuChip(name);
    if (chip == nullptr) {
      error = "busflash-sim knows no MCU " + name + " (it knows " + mcuChipNames() + ")";
      return false;
    }
    mcus.push_back(McuOfLine{chip, files[files.size() == 1 ? 0 : n]});
  }
  return true;
}
