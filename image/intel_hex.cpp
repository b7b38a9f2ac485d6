#include "intel_hex.h"

#include <cstdio>
#include <cstring>

#include "text_file.h"

namespace {

FirmwareImage image;
char lineBuffer[kHexLineBufferSize];
std::size_t base;  // added to every data record's offset: set by the last address record
bool tookData;     // some data record put a byte into the image

constexpr std::uint8_t kDataRecord = 0x00;
constexpr std::uint8_t kSegmentAddressRecord = 0x02;  // base = value * 16
constexpr std::uint8_t kLinearAddressRecord = 0x04;   // base = value * 65,536

constexpr std::size_t kShortestRecord = 11;  // ':' + count + address + type + checksum

std::uint8_t hexDigit(char c) {
  if (c >= '0' && c <= '9')
    return static_cast<std::uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f')
    return static_cast<std::uint8_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F')
    return static_cast<std::uint8_t>(c - 'A' + 10);
  return 0;
}

void eraseImage() {
  std::memset(image.bytes, kErasedByte, kImageSize);
}

void takeLine(const char* line, std::size_t length) {
  if (length < kShortestRecord || line[0] != ':') {
    std::fputs("Invalid line in hexfile: ", stdout);
    std::fputs(line, stdout);
    std::fputs("\n", stdout);
    return;
  }
  const std::size_t count = decodeHexPair(line + 1);
  const std::size_t address = decodeHexPair(line + 3) * 256u + decodeHexPair(line + 5);
  const std::uint8_t type = decodeHexPair(line + 7);
  if (length < kShortestRecord + 2 * count)
    return;  // cut short: the data does not fit the line
  if ((type == kSegmentAddressRecord || type == kLinearAddressRecord) && count == 2) {
    const std::size_t value = decodeHexPair(line + 9) * 256u + decodeHexPair(line + 11);
    base = type == kSegmentAddressRecord ? value << 4 : value << 16;
    return;
  }
  if (type != kDataRecord)
    return;  // only data records are taken
  // Fuse, lock and EEPROM bytes lie far above the image, past an address record.
  const std::size_t at = base + address;
  if (at + count > kImageSize)
    return;  // must lie wholly inside the image
  for (std::size_t k = 0; k < count; ++k) {
    image.bytes[at + k] = decodeHexPair(line + 9 + 2 * k);
  }
  tookData = tookData || count > 0;
}

}  // namespace

std::uint8_t decodeHexPair(const char* chars) {
  return static_cast<std::uint8_t>(16 * hexDigit(chars[0]) + hexDigit(chars[1]));
}

const FirmwareImage& firmwareImage() {
  return image;
}

bool hexImageHasData() {
  return tookData;
}

int loadIntelHex(const char* path) {
  eraseImage();
  base = 0;
  tookData = false;
  std::FILE* file = openTextFile(path);
  if (file == nullptr)
    return kHexUnreadable;
  while (std::fgets(lineBuffer, sizeof lineBuffer, file) != nullptr) {
    const std::size_t length = std::strlen(lineBuffer);
    takeLine(lineBuffer, textLineBreak(lineBuffer, length, sizeof lineBuffer, file));
  }
  // A stream error (a directory, an I/O error) must not pass for a complete file.
  const bool readFailed = std::ferror(file) != 0;
  std::fclose(file);
  if (readFailed) {
    eraseImage();
    tookData = false;
    return kHexUnreadable;
  }
  return kHexLoaded;
}
