#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Checks that path is a whole 32-bit little-endian ELF file for the AVR (e_machine 83) before
// simavr reads it: simavr's reader trusts the file, and crashes on another machine's ELF or runs
// a blank chip from one that is cut short. On a refusal, error says what the file is instead.
bool checkAvrElf(const std::string& path, std::string& error);

// Code for the flash in sections other than .text, which simavr's reader leaves out: a bootloader
// may keep some below its boot section. Each with its address; the file is checked already.
struct FlashSection {
  std::uint32_t address;
  std::vector<std::uint8_t> bytes;
};
std::vector<FlashSection> flashSectionsBesideText(const std::string& path);
