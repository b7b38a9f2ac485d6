// Fuzzes loadIntelHex: the input is written to a file and loaded, and the status, the report
// lines on standard output, every byte of the image and the counts behind the notes are checked
// against a model of the loading rules written here on its own terms:
//  - a UTF-8 byte order mark at the very start is dropped from the first piece;
//  - the file is read in pieces as fgets with a 1,024-byte buffer delivers them: up to 1,023
//    bytes, ending early after an LF, or after a CR that neither CR nor LF follows; a piece is
//    seen up to its first NUL byte; a piece that ends in LF or CR ends its line;
//  - a piece shorter than 11 characters or not starting with ':' is reported as
//    "Invalid line in hexfile: " + the piece + "\n";
//  - a complete record is a piece of at least 11 + 2N characters; a complete record of type 2
//    or 4 with N = 2 sets the base to its value times 16 (type 2) or 65,536 (type 4), and the
//    base starts at 0; one with N other than 2 leaves it unknown until the next;
//  - a fitting data record is a complete record with type 0, N > 0, a known base and
//    base + address + N <= 0x4000;
//  - hexFacts().sentBytes counts the addresses below 0x3A00 that fitting data records set;
//  - each image byte is the byte of the last fitting record that covers it, or 0xFF;
//  - counted once a line, with the line of the first: lines with a reported piece that is not
//    all white space, lines with a NUL byte, lines that go on past a piece of 1,023 bytes;
//    counted once a record: complete records of a type above 5, and of type 1, with N > 0.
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

#include "input_file.h"
#include "intel_hex.h"
#include "stdout_capture.h"

namespace {

constexpr std::size_t kPieceLimit = 1023;  // fgets into 1,024 bytes keeps one for the NUL

struct Record {
  std::size_t address;
  std::string_view digits;  // 2N hex characters of data
};

// A kind counted with the line of its first.
struct Counted {
  std::uint32_t count = 0;
  std::uint32_t firstLine = 0;
  std::uint32_t lastLine = 0;  // counted once a line: the last line counted

  void add(std::uint32_t line) {
    firstLine = count++ == 0 ? line : firstLine;
    lastLine = line;
  }
  void addOnce(std::uint32_t line) {
    if (lastLine != line)
      add(line);
  }
};

struct Expected {
  std::string report;
  std::vector<Record> records;  // fitting data records, in file order
  Counted notRecords, nulBytes, longLines, unknownTypes, endWithData;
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

struct Piece {
  std::string_view seen;  // up to its first NUL
  bool nul;
  bool full;   // as read, 1,023 bytes
  bool ended;  // its last byte is LF or CR
};

std::vector<Piece> fgetsPieces(std::string_view file) {
  std::vector<Piece> pieces;
  bool mark = file.starts_with("\xEF\xBB\xBF");
  while (!file.empty()) {
    std::size_t length = std::min(file.size(), kPieceLimit);
    const std::size_t lineBreak = lineEnd(file.substr(0, std::min(file.size(), kPieceLimit + 1)));
    if (lineBreak != std::string_view::npos && lineBreak < length)
      length = lineBreak;
    std::string_view piece = file.substr(0, length);
    file.remove_prefix(length);
    const bool full = length == kPieceLimit;
    const bool ended = piece.back() == '\n' || piece.back() == '\r';
    if (mark) {
      piece.remove_prefix(3);  // from the first piece, which then stays as long as it was read
      mark = false;
      if (piece.empty())
        continue;  // the mark alone is no line
    }
    const std::size_t nul = piece.find('\0');
    pieces.push_back(Piece{piece.substr(0, nul), nul != std::string_view::npos, full, ended});
  }
  return pieces;
}

bool blank(std::string_view text) {
  return text.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos;
}

Expected model(std::string_view file) {
  Expected e;
  std::size_t base = 0;
  bool baseKnown = true;
  std::uint32_t lineNumber = 1;
  bool continued = false;
  for (const Piece& piece : fgetsPieces(file)) {
    const std::string_view line = piece.seen;
    if (continued)
      e.longLines.addOnce(lineNumber);
    if (piece.nul)
      e.nulBytes.addOnce(lineNumber);
    continued = piece.full && !piece.ended;
    const std::uint32_t at = lineNumber;
    lineNumber += piece.ended ? 1 : 0;
    if (line.size() < 11 || line[0] != ':') {
      e.report += "Invalid line in hexfile: ";
      e.report += line;
      e.report += "\n";
      if (!blank(line))
        e.notRecords.addOnce(at);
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
    if (complete && count > 0 && type > 5)
      e.unknownTypes.add(at);
    if (complete && count > 0 && type == 1)
      e.endWithData.add(at);
    if (complete && type == 0 && count > 0 && baseKnown && address + count <= kImageSize)
      e.records.push_back(Record{address, line.substr(9, 2 * count)});
  }
  return e;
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
  static const std::string path = makeInputPath("fuzzhex");
  writeFile(path, data, size);

  capture.clear();
  const int status = loadIntelHex(path.c_str());
  const std::string report = capture.text();

  const Expected e = model(std::string_view(reinterpret_cast<const char*>(data), size));
  if (status != kHexLoaded)
    mismatch("a readable file was not reported as loaded");
  const HexFacts& facts = hexFacts();
  const struct {
    const char* name;
    const HexLines& found;
    const Counted& expected;
  } kinds[] = {{"lines that are not records", facts.notRecords, e.notRecords},
               {"lines with a NUL byte", facts.nulBytes, e.nulBytes},
               {"long lines", facts.longLines, e.longLines},
               {"records of unknown types", facts.unknownTypes, e.unknownTypes},
               {"end-of-file records with data", facts.endWithData, e.endWithData}};
  for (const auto& kind : kinds) {
    if (kind.found.count != kind.expected.count ||
        kind.found.firstLine != kind.expected.firstLine) {
      std::fprintf(stderr, "%s: %u from line %u, the model gives %u from line %u\n", kind.name,
                   kind.found.count, kind.found.firstLine, kind.expected.count,
                   kind.expected.firstLine);
      mismatch(kind.name);
    }
  }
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
  // The bytes the pages carry: the addresses below 0x3A00 that fitting records set.
  if (facts.sentBytes !=
      static_cast<std::size_t>(std::count(decided.begin(), decided.begin() + 0x3A00, true)))
    mismatch("the data bytes below 0x3A00");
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
