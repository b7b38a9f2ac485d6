#pragma once

#include "hex_facts.h"

// The notes on standard error about what a HEX file holds that is not sent, one line a kind
// ("busflash: FILE: ..."), each with a count and the line of the first, printed after loading
// and before the port is opened.

// Whether --strict lets the facts through: only data above the pages in the image (where a
// merged application and bootloader file keeps its bootloader) and the AVR EEPROM, fuse, lock
// and signature sections may be there.
bool strictAccepts(const HexFacts& facts);

// Writes the notes of a loaded file; with strict, the refusal too when strictAccepts does not
// hold. Returns whether the run goes on.
bool showHexNotes(const char* hexFile, const HexFacts& facts, bool strict);

// Why a file could not be read, when the loader knows more than that it could not.
void showHexRefusal(const char* hexFile, const HexFacts& facts);
