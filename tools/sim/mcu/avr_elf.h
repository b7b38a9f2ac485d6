#pragma once

#include <string>

// Checks that path is a whole 32-bit little-endian ELF file for the AVR (e_machine 83) before
// simavr reads it: simavr's reader trusts the file, and crashes on another machine's ELF or runs
// a blank chip from one that is cut short. On a refusal, error says what the file is instead.
bool checkAvrElf(const std::string& path, std::string& error);
