#include "hex_file.h"

#include <algorithm>
#include <fstream>

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

bool decodeRecord(const std::string& line, std::vector<std::uint8_t>& bytes) {
  if (line.size() < 11 || line[0] != ':' || line.size() % 2 == 0)
    return false;
  bytes.clear();
  unsigned sum = 0;
  for (std::size_t i = 1; i < line.size(); i += 2) {
    const int high = hexValue(line[i]);
    const int low = hexValue(line[i + 1]);
    if (high < 0 || low < 0)
      return false;
    bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
    sum += bytes.back();
  }
  return (sum & 0xFF) == 0 && bytes.size() == bytes[0] + 5u;
}

}  // namespace

bool readHexFile(const std::string& path, DeviceFlash& image, std::string& error) {
  image.fill(kErasedByte);
  std::ifstream file(path);
  if (!file) {
    error = "cannot open " + path;
    return false;
  }
  std::string line;
  std::vector<std::uint8_t> record;
  std::size_t base = 0;  // set by extended segment (02) and linear (04) address records
  for (int number = 1; std::getline(file, line); ++number) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
      line.pop_back();
    if (line.empty())
      continue;
    if (!decodeRecord(line, record)) {
      error = path + " line " + std::to_string(number) + " is not a valid record";
      return false;
    }
    const std::size_t count = record[0];
    const std::size_t address = base + record[1] * 256u + record[2];
    if (record[3] == 0x01)
      return true;
    if ((record[3] == 0x02 || record[3] == 0x04) && count == 2) {
      const std::size_t value = record[4] * 256u + record[5];
      base = record[3] == 0x02 ? value << 4 : value << 16;
      continue;
    }
    if (record[3] != 0x00 || address + count > kImageSize)
      continue;
    std::copy_n(record.begin() + 4, count, image.begin() + static_cast<long>(address));
  }
  if (file.bad()) {
    error = "cannot read " + path;
    return false;
  }
  return true;
}
