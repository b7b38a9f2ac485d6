#pragma once

#include <cstdint>

// What a HEX file holds that the run does not send, gathered by the loader so that the entry
// point can say so. Fixed in size: every figure is a count, an address or a line number.

// The kinds of memory a data byte that is not sent can belong to, by its address. avr-objcopy
// places a chip's EEPROM, fuse, lock and signature sections at these offsets.
enum class HexRegion {
  kPagesEnd,     // 0x3A00-0x3FFF: in the image, above the last page sent
  kBeyondImage,  // 0x4000-0x80FFFF: the flash of a larger chip
  kEeprom,       // 0x810000-0x81FFFF
  kFuses,        // 0x820000-0x82FFFF
  kLock,         // 0x830000-0x83FFFF
  kSignature,    // 0x840000-0x84FFFF
  kElsewhere,    // 0x850000 and above
};
constexpr int kHexRegionCount = 7;

// The first address of each region, in the order above.
constexpr std::uint64_t kHexRegionStart[kHexRegionCount] = {0x3A00,   0x4000,   0x810000, 0x820000,
                                                            0x830000, 0x840000, 0x850000};

// Data bytes of one region: how many, the lowest and highest address, the line of the first.
struct HexSpan {
  std::uint32_t bytes = 0;
  std::uint64_t low = 0;
  std::uint64_t high = 0;
  std::uint32_t firstLine = 0;
};

// Records of one kind: how many, and the line of the first.
struct HexLines {
  std::uint32_t count = 0;
  std::uint32_t firstLine = 0;
};

struct HexFacts {
  bool device = false;          // the path names a character or block device: not read
  std::uint32_t records = 0;    // lines read as records (':' and 11 characters at least)
  std::uint32_t sentBytes = 0;  // data bytes taken below 0x3A00, the ones the pages carry
  HexSpan unsent[kHexRegionCount];
  std::uint32_t endLine = 0;  // the first end-of-file record's line; 0: none
  HexLines afterEnd;          // data and address records taken after it
  HexLines badChecksum;       // complete records whose checksum does not match
  HexLines nonHexDigits;      // records with a character that is not a hex digit, read as 0
  HexLines lengthMismatch;    // records longer or shorter than their byte count says
  HexLines unknownBase;       // data records skipped: an address record of another length than 2
                              // left the base unknown
};
