#pragma once

#include <string>
#include <vector>

#include "mcu_chips.h"
#include "mcu_config.h"

// What each MCU of the line is and runs: --mcu and --firmware name one chip and one file for
// every MCU, or one for each (NAME,NAME,...). False with a reason when they do not fit.
struct McuOfLine {
  const McuChip* chip;
  std::string firmwarePath;
};
bool mcusOfLine(const McuConfig& config, std::vector<McuOfLine>& mcus, std::string& error);
