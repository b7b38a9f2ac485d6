#include "hex_firmware.h"

#include <sim_elf.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <utility>
#include <vector>

#include "hex_file.h"

namespace {

// The AVR's program space; the toolchain puts EEPROM and fuses far above it in a HEX file, which
// a bootloader's file does not hold and which would not be taken as flash.
constexpr std::uint32_t kProgramSpace = 0x40000;

}  // namespace

// Intel HEX is text whose records start with a colon; an ELF file starts with 0x7F.
bool isHexFirmware(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  char first = 0;
  return file.get(first) && first == ':';
}

bool readHexFirmware(const std::string& path, elf_firmware_t& firmware, std::string& error) {
  std::vector<std::pair<std::uint32_t, std::uint8_t>> bytes;
  std::uint32_t beyond = 0;
  const bool read = readHexBytes(
      path,
      [&](std::uint32_t address, std::uint8_t value) {
        if (address >= kProgramSpace)
          beyond = std::max(beyond, address);
        else
          bytes.emplace_back(address, value);
      },
      error);
  if (!read) {
    error = "cannot read the firmware " + path + ": " + error;
    return false;
  }
  if (beyond != 0) {
    char text[160];
    std::snprintf(text, sizeof text,
                  " sets 0x%x, beyond the AVR's program space: a HEX file of flash only is taken",
                  beyond);
    error = "the firmware " + path + text;
    return false;
  }
  if (bytes.empty())
    return true;  // the caller refuses a firmware without code
  const auto [low, high] = std::minmax_element(bytes.begin(), bytes.end());
  firmware.flashbase = low->first;
  firmware.flashsize = high->first - low->first + 1;
  firmware.flash = static_cast<std::uint8_t*>(std::malloc(firmware.flashsize));
  if (firmware.flash == nullptr) {
    error = "no memory for the firmware " + path;
    return false;
  }
  std::memset(firmware.flash, 0xFF, firmware.flashsize);
  for (const auto& [address, value] : bytes)
    firmware.flash[address - firmware.flashbase] = value;
  return true;
}
