#pragma once

#include <cstddef>
#include <cstdint>

#include "bus_wire.h"

// The one notation for entry bytes, read by busflash --entry-sequence and busflash-sim --entry:
// four bytes in hex, each with or without 0x, apart by commas: 1B,42,46,4C.

constexpr std::size_t kEntryByteCount = BUSFLASH_ENTRY_LENGTH;
constexpr std::size_t kEntryTextSize = 12;  // "1B,42,46,4C" and its NUL

// True when text is exactly four such bytes; bytes is changed only then.
bool parseEntryBytes(const char* text, std::uint8_t (&bytes)[kEntryByteCount]);

// The one check of entry bytes, for both tools: why the sequence may not be used ("0x6E is the
// count request"), or nullptr when it may. No byte may be a command byte, the acknowledgement or
// the reset byte. The text lasts until the next call.
const char* entryBytesRefusal(const std::uint8_t (&bytes)[kEntryByteCount]);

constexpr std::size_t kEntryReasonSize = 160;  // the option, its value and why it is refused

// An option's value as entry bytes (busflash --entry-sequence, busflash-sim --entry): true with
// bytes set, or false with why the value is refused, as both tools say it: "--entry takes four
// bytes in hex apart by commas, as 1B,42,46,4C, not \"1B;42\"", or "--entry: 0x6E is the count
// request, which no entry sequence may hold".
bool readEntryOption(const char* option, const char* value, std::uint8_t (&bytes)[kEntryByteCount],
                     char (&why)[kEntryReasonSize]);

// The bytes no entry sequence may hold (entryByteAllowed), in hex from the lowest, as both tools'
// help names them: "63, 6C, 6E, 6F, 70, 72 or F8".
constexpr std::size_t kRefusedTextSize = 4 * 256;
void formatRefusedEntryBytes(char (&text)[kRefusedTextSize]);

// Writes the bytes in the notation parseEntryBytes reads, upper case without 0x.
void formatEntryBytes(const std::uint8_t (&bytes)[kEntryByteCount], char (&text)[kEntryTextSize]);
