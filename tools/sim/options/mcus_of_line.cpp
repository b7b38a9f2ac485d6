#include "mcus_of_line.h"

#include <sstream>

namespace {

std::vector<std::string> splitList(const std::string& text) {
  std::vector<std::string> items;
  std::stringstream in(text);
  for (std::string item; std::getline(in, item, ',');)
    items.push_back(item);
  return items;
}

}  // namespace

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
