#pragma once

#include <string>

struct elf_firmware_t;

// A bootloader given as Intel HEX, as many are shipped, read into what simavr loads from an ELF:
// the bytes from the lowest address the file sets to the highest (0xFF between), at the addresses
// the file gives. Such a file holds no fuses, so the chip starts where its code starts.
bool isHexFirmware(const std::string& path);
bool readHexFirmware(const std::string& path, elf_firmware_t& firmware, std::string& error);
