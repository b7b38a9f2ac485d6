#pragma once

#include <cstdio>
#include <string>
#include <vector>

// One Intel HEX record as a line, its checksum made right: the count, the 16-bit offset, the
// type, then the data bytes (each taken modulo 256).
template <typename Byte>
std::string hexRecord(unsigned offset, const std::vector<Byte>& data, unsigned type = 0,
                      const char* lineBreak = "\n") {
  std::vector<unsigned> fields{static_cast<unsigned>(data.size()) & 0xFF, offset >> 8 & 0xFF,
                               offset & 0xFF, type & 0xFF};
  for (const Byte byte : data)
    fields.push_back(static_cast<unsigned>(byte) & 0xFF);
  unsigned sum = 0;
  for (const unsigned field : fields)
    sum += field;
  fields.push_back((0x100 - (sum & 0xFF)) & 0xFF);
  std::string line = ":";
  char pair[3];
  for (const unsigned field : fields) {
    std::snprintf(pair, sizeof pair, "%02X", field);
    line += pair;
  }
  return line + lineBreak;
}
