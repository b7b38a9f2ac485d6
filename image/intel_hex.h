#pragma once

#include <cstdint>

#include "firmware_image.h"
#include "hex_facts.h"

constexpr int kHexLoaded = 0;      // opened and read to its end, whatever lines were skipped
constexpr int kHexUnreadable = 1;  // could not be opened, or reading it failed

constexpr std::size_t kHexLineBufferSize = 1024;  // longer lines are handled in pieces

// Fills the one firmware image from an Intel HEX file. A data record's address is its offset
// plus the base the last extended segment (02: value * 16) or extended linear (04: value *
// 65,536) address record set, 0 before any; an address record of another length leaves the
// base unknown, and data records are skipped until the next valid one. Only data records that
// fit wholly in the image are taken. Lines that are not records are reported on standard
// output. Lines end at LF, CR LF or CR alone; a UTF-8 byte order mark before the first is
// skipped. A character or block device is not read (kHexUnreadable). Starts over from an
// all-0xFF image on every call.
int loadIntelHex(const char* path);

// What the last load found that the run does not send, for the notes on standard error.
const HexFacts& hexFacts();

// The byte that two hex characters spell; a character that is not a hex digit counts as 0.
std::uint8_t decodeHexPair(const char* chars);

// Read-only view of the image that loadIntelHex filled.
const FirmwareImage& firmwareImage();
