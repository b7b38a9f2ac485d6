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

// Records or lines of one kind: how many, and the line of the first.
struct HexLines {
  std::uint32_t count = 0;
  std::uint32_t firstLine = 0;
};

// What a file that holds no record is, by its first bytes.
enum class HexFileKind {
  kText,    // a HEX file, or text of another kind
  kElf,     // an ELF file (0x7F 'E' 'L' 'F'), such as the compiler's output
  kBinary,  // bytes that no text holds: a raw image
};

struct HexFacts {
  bool device = false;  // the path names a character or block device: not read
  HexFileKind kind = HexFileKind::kText;
  std::uint32_t records = 0;    // lines read as records (':' and 11 characters at least)
  std::uint32_t sentBytes = 0;  // data bytes taken below 0x3A00, the ones the pages carry
  // Each counts distinct addresses: a byte written twice is one byte.
  HexSpan unsent[kHexRegionCount];
  HexSpan rewritten;          // bytes written again with other data (the last one is taken)
  std::uint32_t endLine = 0;  // the first end-of-file record's line; 0: none
  HexLines afterEnd;          // data and address records taken after it
  HexLines badChecksum;       // complete records whose checksum does not match
  HexLines nonHexDigits;      // records with a character that is not a hex digit, read as 0
  HexLines lengthMismatch;    // records longer or shorter than their byte count says
  HexLines unknownBase;       // data records skipped: an address record of another length than 2
                              // left the base unknown
  HexLines notRecords;        // lines that are not records (blank ones aside), skipped
  HexLines nulBytes;          // lines that hold a NUL byte, read up to it
  HexLines longLines;         // lines of more than 1,023 characters, read in pieces
  HexLines unknownTypes;      // records of a type other than 00 to 05 that carry data, skipped
  HexLines endWithData;       // end-of-file records that carry data, which is skipped
};
