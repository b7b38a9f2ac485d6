#include "entry_bytes.h"

#include <cstdio>

#include "wire_bytes.h"

namespace {

char refusal[64];

int hexDigit(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

}  // namespace

bool parseEntryBytes(const char* text, std::uint8_t (&bytes)[kEntryByteCount]) {
  std::uint8_t read[kEntryByteCount] = {};
  const char* at = text;
  for (std::size_t i = 0; i < kEntryByteCount; ++i) {
    if (at[0] == '0' && (at[1] == 'x' || at[1] == 'X'))
      at += 2;
    int value = 0;
    int digits = 0;
    for (; digits < 3 && hexDigit(at[digits]) >= 0; ++digits)
      value = value * 16 + hexDigit(at[digits]);
    const char next = at[digits];
    if (digits == 0 || digits > 2 || next != (i + 1 < kEntryByteCount ? ',' : '\0'))
      return false;
    read[i] = static_cast<std::uint8_t>(value);
    at += digits + 1;
  }
  for (std::size_t i = 0; i < kEntryByteCount; ++i)
    bytes[i] = read[i];
  return true;
}

// No entry byte may be one the line gives a meaning (wire_bytes.h's kLineBytes). A command byte
// inside the entry sequence is taken for that command by a device that is already in its
// bootloader. The bootloader takes an acknowledgement on the line for another device's answer, so
// a sequence holding one is entered only right after a reset, and every later run ends "Could not
// enter bootloader!". A run of reset bytes resets the application's chip.
const char* entryBytesRefusal(const std::uint8_t (&bytes)[kEntryByteCount]) {
  for (const std::uint8_t byte : bytes) {
    if (!entryByteAllowed(byte)) {
      std::snprintf(refusal, sizeof refusal, "0x%02X is %s", byte, findLineByte(byte)->role);
      return refusal;
    }
  }
  return nullptr;
}

bool readEntryOption(const char* option, const char* value, std::uint8_t (&bytes)[kEntryByteCount],
                     char (&why)[kEntryReasonSize]) {
  std::uint8_t read[kEntryByteCount] = {};
  if (!parseEntryBytes(value, read)) {
    std::snprintf(why, sizeof why,
                  "%s takes four bytes in hex apart by commas, as 1B,42,46,4C, not \"%s\"", option,
                  value);
    return false;
  }
  if (const char* refused = entryBytesRefusal(read)) {
    std::snprintf(why, sizeof why, "%s: %s, which no entry sequence may hold", option, refused);
    return false;
  }
  for (std::size_t i = 0; i < kEntryByteCount; ++i)
    bytes[i] = read[i];
  return true;
}

void formatRefusedEntryBytes(char (&text)[kRefusedTextSize]) {
  int refused = 0;
  for (int byte = 0; byte < 256; ++byte)
    refused += entryByteAllowed(static_cast<std::uint8_t>(byte)) ? 0 : 1;
  std::size_t length = 0;
  text[0] = '\0';
  int written = 0;
  for (int byte = 0; byte < 256; ++byte) {
    if (entryByteAllowed(static_cast<std::uint8_t>(byte)))
      continue;
    ++written;
    const char* separator = written == 1 ? "" : written == refused ? " or " : ", ";
    length += static_cast<std::size_t>(
        std::snprintf(text + length, sizeof text - length, "%s%02X", separator, byte));
  }
}

void formatEntryBytes(const std::uint8_t (&bytes)[kEntryByteCount], char (&text)[kEntryTextSize]) {
  std::snprintf(text, sizeof text, "%02X,%02X,%02X,%02X", bytes[0], bytes[1], bytes[2], bytes[3]);
}
