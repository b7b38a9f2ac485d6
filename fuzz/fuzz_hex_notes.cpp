// Fuzzes the counts behind the notes on what is not sent against srecord's reader, the library
// of srec_info: the input is read as a list of records (address records choosing a base among
// the image, a larger chip's flash and the AVR sections, data records of 1-32 bytes that may
// overlap, with the same or other data), written as a well-formed HEX file and loaded. Every
// address srecord's reader finds a data byte at is counted once, in its region; the bytes below
// 0x3A00, each region's count and lowest and highest address, and the bytes written again with
// other data must be those loadIntelHex found.
#include <srecord/input/file/intel.h>
#include <srecord/quit.h>
#include <srecord/record.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "input_file.h"
#include "intel_hex.h"

namespace {

// The bases an address record may set, by 64 KiB: the image, the flash above it, the AVR
// sections, far above them.
constexpr std::uint16_t kSegments[] = {0x0000, 0x0000, 0x0001, 0x0007, 0x0081,
                                       0x0082, 0x0083, 0x0084, 0x0085, 0x1000};

// The input, a byte at a time; 0 once it is used up.
struct Input {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;

  bool more() const { return at < size; }
  unsigned next() { return at < size ? data[at++] : 0; }
};

void putRecord(std::string& file, unsigned offset, unsigned type,
               const std::vector<unsigned>& bytes) {
  unsigned sum = static_cast<unsigned>(bytes.size()) + (offset >> 8) + offset + type;
  char text[16];
  std::snprintf(text, sizeof text, ":%02X%04X%02X", static_cast<unsigned>(bytes.size()),
                offset & 0xFFFF, type);
  file += text;
  for (const unsigned byte : bytes) {
    std::snprintf(text, sizeof text, "%02X", byte & 0xFF);
    file += text;
    sum += byte;
  }
  std::snprintf(text, sizeof text, "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
  file += text;
}

// A well-formed HEX file of the input's records; no data record crosses a 64 KiB boundary.
// *data tells whether it holds a data record.
std::string hexFile(Input in, bool* data) {
  std::string file;
  *data = false;
  std::vector<unsigned> last;  // the last data record's bytes, to write again
  while (in.more()) {
    const unsigned op = in.next();
    if (op % 8 == 0) {
      const unsigned segment = kSegments[in.next() % std::size(kSegments)];
      putRecord(file, 0, 0x04, {segment >> 8, segment & 0xFF});
      continue;
    }
    // Offsets near the pages' end and the image's end, where the regions meet, or anywhere.
    unsigned offset = in.next() << 8 | in.next();
    if (op % 4 == 1)
      offset = 0x3900 + (offset & 0x7FF);
    unsigned count = 1 + in.next() % 32;
    count = offset + count > 0x10000 ? 0x10000 - offset : count;
    std::vector<unsigned> bytes;
    const bool again = op % 8 == 7 && !last.empty();  // overlap with the same bytes
    for (unsigned k = 0; k < count; ++k)
      bytes.push_back(again ? last[k % last.size()] : in.next());
    last = bytes;
    putRecord(file, offset, 0x00, bytes);
    *data = true;
  }
  return file + ":00000001FF\n";
}

struct ReadFailed {};

// srecord's fatal errors end the read with an exception rather than the process.
class KeepFatalError final : public srecord::quit {
 public:
  void message_v(const char* format, va_list args) override {
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
  }
  void warning_v(const char*, va_list) override {}
  void exit(int) override { throw ReadFailed{}; }
};

// What srecord's reader finds: each address's last byte, and the addresses written again with
// other data.
struct Found {
  std::map<std::uint64_t, unsigned> bytes;
  std::set<std::uint64_t> rewritten;
};

Found readWithSrecord(const std::string& path) {
  KeepFatalError quit;
  Found found;
  try {
    srecord::input::pointer file = srecord::input_file_intel::create(path);
    file->set_quit(quit);
    srecord::record record;
    while (file->read(record)) {
      if (record.get_type() != srecord::record::type_data)
        continue;
      for (std::size_t i = 0; i < record.get_length(); ++i) {
        const std::uint64_t address = record.get_address() + i;
        const unsigned value = record.get_data(i);
        const auto [at, fresh] = found.bytes.emplace(address, value);
        if (!fresh && at->second != value)
          found.rewritten.insert(address);
        at->second = value;
      }
    }
  } catch (const ReadFailed&) {
    std::fputs("srecord could not read a well-formed file\n", stderr);
    std::abort();
  }
  return found;
}

void writeFile(const std::string& path, const std::string& text) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr || std::fwrite(text.data(), 1, text.size(), file) != text.size() ||
      std::fclose(file) != 0) {
    std::perror("writing the fuzz input");
    std::abort();
  }
}

void expectSpan(const char* what, const HexSpan& span, std::uint64_t bytes, std::uint64_t low,
                std::uint64_t high) {
  if (span.bytes == bytes && (bytes == 0 || (span.low == low && span.high == high)))
    return;
  std::fprintf(stderr,
               "%s: loadIntelHex found %u bytes at 0x%llX-0x%llX, srecord %llu at 0x%llX-0x%llX\n",
               what, span.bytes, static_cast<unsigned long long>(span.low),
               static_cast<unsigned long long>(span.high), static_cast<unsigned long long>(bytes),
               static_cast<unsigned long long>(low), static_cast<unsigned long long>(high));
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = makeInputPath("fuzznotes");
  bool hasData = false;
  const std::string text = hexFile(Input{data, size}, &hasData);
  writeFile(path, text);
  if (loadIntelHex(path.c_str()) != kHexLoaded)
    std::abort();
  const HexFacts& facts = hexFacts();
  // srecord refuses a file without data; there is nothing to count then.
  const Found found = hasData ? readWithSrecord(path) : Found{};

  std::uint64_t sent = 0;
  std::uint64_t bytes[kHexRegionCount] = {};
  std::uint64_t low[kHexRegionCount] = {};
  std::uint64_t high[kHexRegionCount] = {};
  for (const auto& [address, value] : found.bytes) {
    if (address < kHexRegionStart[0]) {
      ++sent;
      continue;
    }
    int region = kHexRegionCount - 1;
    while (address < kHexRegionStart[region])
      --region;
    low[region] = bytes[region]++ == 0 ? address : low[region];
    high[region] = address;
  }
  if (facts.sentBytes != sent) {
    std::fprintf(stderr, "below 0x3A00: loadIntelHex found %u bytes, srecord %llu\n",
                 facts.sentBytes, static_cast<unsigned long long>(sent));
    std::abort();
  }
  for (int region = 0; region < kHexRegionCount; ++region)
    expectSpan("a region", facts.unsent[region], bytes[region], low[region], high[region]);
  expectSpan("written again with other data", facts.rewritten, found.rewritten.size(),
             found.rewritten.empty() ? 0 : *found.rewritten.begin(),
             found.rewritten.empty() ? 0 : *found.rewritten.rbegin());
  return 0;
}
