// Fuzzes loadIntelHex: the input is written to a file and loaded, and the status, the report
// lines on standard output and every byte of the image are checked against a model of the
// loading rules written here on its own terms:
//  - a UTF-8 byte order mark at the very start is dropped from the first piece;
//  - the file is read in pieces as fgets with a 1,024-byte buffer delivers them: up to 1,023
//    bytes, ending early after an LF, or after a CR that neither CR nor LF follows; a piece is
//    seen up to its first NUL byte;
//  - a piece shorter than 11 characters or not starting with ':' is reported as
//    "Invalid line in hexfile: " + the piece + "\n";
//  - a complete record is a piece of at least 11 + 2N characters; a complete record of type 2
//    or 4 with N = 2 sets the base to its value times 16 (type 2) or 65,536 (type 4), and the
//    base starts at 0; one with N other than 2 leaves it unknown until the next;
//  - a fitting data record is a complete record with type 0, N > 0, a known base and
//    base + address + N <= 0x4000;
//  - hexImageHasData() tells whether there is a fitting data record, and hexFacts().sentBytes
//    counts their bytes below 0x3A00;
//  - each image byte is the byte of the last fitting record that covers it, or 0xFF.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "intel_hex.h"
#include "stdout_capture.h"

namespace {

constexpr std::size_t kPieceLimit = 1023;  // fgets into 1,024 bytes keeps one for the NUL

struct Record {
  std::size_t address;
  std::string_view digits;  // 2N hex characters of data
};

struct Expected {
  std::string report;
  std::vector<Record> records;  // fitting data records, in file order
};

unsigned digitValue(char c) {
  constexpr std::string_view kLower = "0123456789abcdef";
  constexpr std::string_view kUpper = "0123456789ABCDEF";
  std::size_t at = kLower.find(c);
  if (at == std::string_view::npos)
    at = kUpper.find(c);
  return at == std::string_view::npos ? 0 : static_cast<unsigned>(at);
}

unsigned pairValue(std::string_view text, std::size_t at) {
  return digitValue(text[at]) * 16 + digitValue(text[at + 1]);
}

// Where the line that starts the text ends, after its break; npos when it has none.
std::size_t lineEnd(std::string_view text) {
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] == '\n')
      return at + 1;
    if (text[at] == '\r' &&
        (at + 1 == text.size() || (text[at + 1] != '\r' && text[at + 1] != '\n')))
      return at + 1;
  }
  return std::string_view::npos;
}

std::vector<std::string_view> fgetsPieces(std::string_view file) {
  std::vector<std::string_view> pieces;
  bool mark = file.starts_with("\xEF\xBB\xBF");
  while (!file.empty()) {
    std::size_t length = std::min(file.size(), kPieceLimit);
    const std::size_t lineBreak = lineEnd(file.substr(0, std::min(file.size(), kPieceLimit + 1)));
    if (lineBreak != std::string_view::npos && lineBreak < length)
      length = lineBreak;
    std::string_view piece = file.substr(0, length);
    file.remove_prefix(length);
    if (mark) {
      piece.remove_prefix(3);  // from the first piece, which then stays as long as it was read
      mark = false;
      if (piece.empty())
        continue;  // the mark alone is no line
    }
    pieces.push_back(piece.substr(0, piece.find('\0')));
  }
  return pieces;
}

Expected model(std::string_view file) {
  Expected e;
  std::size_t base = 0;
  bool baseKnown = true;
  for (std::string_view line : fgetsPieces(file)) {
    if (line.size() < 11 || line[0] != ':') {
      e.report += "Invalid line in hexfile: ";
      e.report += line;
      e.report += "\n";
      continue;
    }
    const std::size_t count = pairValue(line, 1);
    const std::size_t address = base + pairValue(line, 3) * 256 + pairValue(line, 5);
    const unsigned type = pairValue(line, 7);
    const bool complete = line.size() >= 11 + 2 * count;
    if (complete && (type == 2 || type == 4)) {
      baseKnown = count == 2;
      if (baseKnown)
        base = (pairValue(line, 9) * 256 + pairValue(line, 11)) * (type == 2 ? 16 : 65536);
    }
    if (complete && type == 0 && count > 0 && baseKnown && address + count <= kImageSize)
      e.records.push_back(Record{address, line.substr(9, 2 * count)});
  }
  return e;
}

std::string makeInputPath() {
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/fuzzhexXXXXXX";
  if (mkdtemp(dir.data()) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  static std::string path;
  path = dir + "/input.hex";
  std::atexit([] {
    unlink(path.c_str());
    rmdir(path.substr(0, path.rfind('/')).c_str());
  });
  return path;
}

void writeFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr || std::fwrite(data, 1, size, file) != size || std::fclose(file) != 0) {
    std::perror("writing the fuzz input");
    std::abort();
  }
}

[[noreturn]] void mismatch(const char* what) {
  std::fprintf(stderr, "loadIntelHex differs from the model: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static StdoutCapture capture;
  static const std::string path = makeInputPath();
  writeFile(path, data, size);

  capture.clear();
  const int status = loadIntelHex(path.c_str());
  const std::string report = capture.text();

  const Expected e = model(std::string_view(reinterpret_cast<const char*>(data), size));
  if (status != kHexLoaded)
    mismatch("a readable file was not reported as loaded");
  if (hexImageHasData() != !e.records.empty())
    mismatch("whether the image holds data");
  // The bytes the pages carry: those of fitting records below 0x3A00.
  std::size_t sent = 0;
  for (const Record& r : e.records) {
    const std::size_t end = std::min<std::size_t>(r.address + r.digits.size() / 2, 0x3A00);
    sent += r.address < end ? end - r.address : 0;
  }
  if (hexFacts().sentBytes != sent)
    mismatch("the data bytes below 0x3A00");
  if (report != e.report) {
    std::fprintf(stderr, "expected report:\n%s\nactual report:\n%s\n", e.report.c_str(),
                 report.c_str());
    mismatch("report lines");
  }

  // Walking the records from the last one back, the first to cover an address sets it; the
  // image is then compared whole (the harness loops stay short: they are instrumented too).
  static std::array<std::uint8_t, kImageSize> expected;
  static std::array<bool, kImageSize> decided;
  expected.fill(kErasedByte);
  decided.fill(false);
  for (auto r = e.records.rbegin(); r != e.records.rend(); ++r) {
    for (std::size_t k = 0; k < r->digits.size() / 2; ++k) {
      const std::size_t at = r->address + k;
      if (!decided[at]) {
        decided[at] = true;
        expected[at] = static_cast<std::uint8_t>(pairValue(r->digits, 2 * k));
      }
    }
  }
  const std::uint8_t* image = firmwareImage().bytes;
  if (std::memcmp(image, expected.data(), kImageSize) != 0) {
    std::size_t at = 0;
    while (image[at] == expected[at])
      ++at;
    std::fprintf(stderr, "address 0x%04zx holds 0x%02x, the model gives 0x%02x (%s)\n", at,
                 image[at], expected[at], decided[at] ? "from a record" : "no record covers it");
    mismatch("image byte");
  }
  return 0;
}
