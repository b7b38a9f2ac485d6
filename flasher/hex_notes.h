#pragma once

#include "hex_facts.h"

// The notes on standard error about what a HEX file holds that the run does not take as
// written, one line a kind ("busflash: FILE: ..."), each with a count and the line of the first,
// what the devices will hold and the remedy; printed after loading and before the port is
// opened.

// Whether the file's data at or above 0x3A00 within the flash (below the AVR sections) is a
// bootloader merged at a boot section: all of it between a boot-section start of one flash size
// of wire/boot_sections.h and that flash's end, nothing of it between 0x3A00 and that start.
// *span is then all of that data.
bool mergedBootloader(const HexFacts& facts, HexSpan* span);

// Whether --strict lets the file through: it has data for the image and no note but those on a
// merged bootloader and the AVR EEPROM, fuse, lock and signature sections.
bool strictAccepts(const HexFacts& facts);

// Writes the notes of a loaded file; with strict, the refusal too when strictAccepts does not
// hold. Returns whether the run goes on.
bool showHexNotes(const char* hexFile, const HexFacts& facts, bool strict);

// Why a file could not be read, when the loader knows more than that it could not.
void showHexRefusal(const char* hexFile, const HexFacts& facts);
