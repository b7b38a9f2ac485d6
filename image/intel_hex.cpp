#include "intel_hex.h"

#include <cstdio>
#include <cstring>

#include "text_file.h"

namespace {

FirmwareImage image;
char lineBuffer[kHexLineBufferSize];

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
  if (type != 0)
    return;  // only data records are taken
  if (address + count > kImageSize)
    return;  // must lie wholly inside the image
  for (std::size_t k = 0; k < count; ++k) {
    image.bytes[address + k] = decodeHexPair(line + 9 + 2 * k);
  }
}

}  // namespace

std::uint8_t decodeHexPair(const char* chars) {
  return static_cast<std::uint8_t>(16 * hexDigit(chars[0]) + hexDigit(chars[1]));
}

const FirmwareImage& firmwareImage() {
  return image;
}

int loadIntelHex(const char* path) {
  eraseImage();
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
    return kHexUnreadable;
  }
  return kHexLoaded;
}
