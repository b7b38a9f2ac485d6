#pragma once

#include <cstddef>
#include <cstdint>

// The one notation for entry bytes, read by busflash --entry-sequence and busflash-sim --entry:
// four bytes in hex, each with or without 0x, apart by commas: 1B,42,46,4C.

constexpr std::size_t kEntryByteCount = 4;
constexpr std::size_t kEntryTextSize = 12;  // "1B,42,46,4C" and its NUL

// True when text is exactly four such bytes; bytes is changed only then.
bool parseEntryBytes(const char* text, std::uint8_t (&bytes)[kEntryByteCount]);

// The one check of entry bytes, for both tools: why the sequence may not be used ("0x6E is the
// count request"), or nullptr when it may. No byte may be a command byte, the acknowledgement or
// the reset byte. The text lasts until the next call.
const char* entryBytesRefusal(const std::uint8_t (&bytes)[kEntryByteCount]);

// Writes the bytes in the notation parseEntryBytes reads, upper case without 0x.
void formatEntryBytes(const std::uint8_t (&bytes)[kEntryByteCount], char (&text)[kEntryTextSize]);
