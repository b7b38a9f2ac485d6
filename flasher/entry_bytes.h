#pragma once

#include <cstddef>
#include <cstdint>

// The one notation for entry bytes, read by busflash --entry-sequence and busflash-sim --entry:
// four bytes in hex, each with or without 0x, apart by commas: 1B,42,46,4C.

constexpr std::size_t kEntryByteCount = 4;
constexpr std::size_t kEntryTextSize = 12;  // "1B,42,46,4C" and its NUL

// True when text is exactly four such bytes; bytes is changed only then.
bool parseEntryBytes(const char* text, std::uint8_t (&bytes)[kEntryByteCount]);

// Writes the bytes in the notation parseEntryBytes reads, upper case without 0x.
void formatEntryBytes(const std::uint8_t (&bytes)[kEntryByteCount], char (&text)[kEntryTextSize]);
