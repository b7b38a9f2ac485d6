#include "intel_hex.h"

#include <cstdio>
#include <cstring>

#include "bus_wire.h"
#include "file_memory.h"
#include "output_terminal.h"
#include "text_file.h"

namespace {

FirmwareImage image;
HexFacts facts;
char lineBuffer[kHexLineBufferSize];
std::uint64_t base;        // added to every data record's offset: set by the last address record
bool baseKnown;            // false after an address record whose value is not two bytes
std::uint32_t lineNumber;  // the file's line the piece being taken belongs to, from 1
bool escapeEcho;           // standard output is a terminal: control characters are shown as ^X
// The last line counted for each kind that is counted once a line, however many pieces show it.
std::uint32_t lastNotRecordLine;
std::uint32_t lastNulLine;
std::uint32_t lastLongLine;
// The file's first bytes, to tell what a file without records is.
unsigned char head[512];
std::size_t headLength;

constexpr std::uint8_t kDataRecord = 0x00;
constexpr std::uint8_t kEndRecord = 0x01;
constexpr std::uint8_t kSegmentAddressRecord = 0x02;  // base = value * 16
constexpr std::uint8_t kStartSegmentRecord = 0x03;
constexpr std::uint8_t kLinearAddressRecord = 0x04;  // base = value * 65,536
constexpr std::uint8_t kStartLinearRecord = 0x05;

constexpr std::size_t kShortestRecord = 11;  // ':' + count + address + type + checksum

static_assert(kHexRegionStart[0] == BUSFLASH_PROGRAMMED_END, "the pages end where notes begin");
// A run within one page of the file's memory then lies within one region.
constexpr bool regionsStartOnPages() {
  for (const std::uint64_t start : kHexRegionStart)
    if (start % kMemoryPageSize != 0)
      return false;
  return kImageSize % kMemoryPageSize == 0;
}
static_assert(regionsStartOnPages());

// Each character's digit value; kNotHex for a character that is not a hex digit.
constexpr std::uint8_t kNotHex = 0x10;

struct DigitTable {
  std::uint8_t value[256];
  constexpr DigitTable() : value() {
    for (int c = 0; c < 256; ++c)
      value[c] = c >= '0' && c <= '9'   ? static_cast<std::uint8_t>(c - '0')
                 : c >= 'a' && c <= 'f' ? static_cast<std::uint8_t>(c - 'a' + 10)
                 : c >= 'A' && c <= 'F' ? static_cast<std::uint8_t>(c - 'A' + 10)
                                        : kNotHex;
  }
};

constexpr DigitTable kDigits;

std::uint8_t digitOf(char c) {
  return kDigits.value[static_cast<unsigned char>(c)];
}

std::uint8_t hexDigit(char c) {
  const std::uint8_t digit = digitOf(c);
  return digit == kNotHex ? 0 : digit;
}

void eraseImage() {
  std::memset(image.bytes, kErasedByte, kImageSize);
}

void note(HexLines& lines) {
  if (lines.count++ == 0)
    lines.firstLine = lineNumber;
}

// Once a line, however many of its pieces show the kind.
void noteOnce(HexLines& lines, std::uint32_t& lastLine) {
  if (lastLine != lineNumber)
    note(lines);
  lastLine = lineNumber;
}

void widen(HexSpan& span, std::uint64_t low, std::uint64_t high, std::uint32_t bytes) {
  if (span.bytes == 0 && span.firstLine == 0) {
    span.low = low;
    span.high = high;
    span.firstLine = lineNumber;
  }
  span.bytes += bytes;
  span.low = low < span.low ? low : span.low;
  span.high = high > span.high ? high : span.high;
}

// A run of data bytes from first on that are not sent, within one region; fresh of them were
// not written before.
void noteUnsent(std::uint64_t first, std::uint32_t count, std::uint32_t fresh) {
  int region = kHexRegionCount - 1;
  while (first < kHexRegionStart[region])
    --region;
  widen(facts.unsent[region], first, first + count - 1, fresh);
}

// A run of count data bytes from at on, within one page, written into the file's memory.
void noteWritten(std::uint64_t at, const std::uint8_t* bytes, std::uint32_t count) {
  const RunWritten w = writeRun(at, bytes, count);
  if (at < kHexRegionStart[0])
    facts.sentBytes += w.fresh;  // below the pages' end a record lies wholly in the image
  else
    noteUnsent(at, count, w.fresh);
  if (w.rewritten > 0)
    widen(facts.rewritten, at + w.firstRewritten, at + w.lastRewritten, w.rewritten);
}

// What is wrong with a record's text, whether or not the record is taken: a character that is
// not a hex digit, a length other than its count says (line breaks aside), a checksum that
// does not match the bytes. The pairs read on the way go into fields (count, address, type, the
// data...); returns how many.
std::size_t noteDamage(const char* line, std::size_t length, std::size_t count,
                       std::uint8_t* fields) {
  std::size_t text = length;
  while (text > 0 && (line[text - 1] == '\n' || line[text - 1] == '\r'))
    --text;
  const std::size_t needed = kShortestRecord + 2 * count;
  const std::size_t digits = text < needed ? text : needed;
  // Every digit's value or'ed: a digit that is not hex shows in the or; its value (kNotHex)
  // masked to four bits is the 0 it reads as.
  unsigned sum = 0;
  unsigned any = 0;
  std::size_t n = 0;
  for (std::size_t k = 1; k + 1 < digits; k += 2) {
    const unsigned high = digitOf(line[k]);
    const unsigned low = digitOf(line[k + 1]);
    any |= high | low;
    const unsigned byte = 16u * (high & 0x0F) + (low & 0x0F);
    fields[n++] = static_cast<std::uint8_t>(byte);
    sum += byte;
  }
  std::uint8_t notHex = static_cast<std::uint8_t>(any & kNotHex);
  if ((digits & 1) == 0)  // the odd character at the end of a cut record
    notHex |= digitOf(line[digits - 1]) & kNotHex;
  if (notHex != 0)
    note(facts.nonHexDigits);
  if (text != needed)
    note(facts.lengthMismatch);
  else if ((sum & 0xFF) != 0)
    note(facts.badChecksum);
  return n;
}

// The line as read; to a terminal its control characters but tab and the line break as ^X
// (ESC as ^[), so that an escape sequence in the file cannot act on the operator's screen.
void echoLine(const char* line, std::size_t length) {
  if (!escapeEcho) {
    std::fputs(line, stdout);
    return;
  }
  std::size_t text = length;
  while (text > 0 && (line[text - 1] == '\n' || line[text - 1] == '\r'))
    --text;
  for (std::size_t k = 0; k < text; ++k) {
    const unsigned char c = static_cast<unsigned char>(line[k]);
    if ((c < 0x20 && c != '\t') || c == 0x7F) {
      std::fputc('^', stdout);
      std::fputc(c ^ 0x40, stdout);
    } else {
      std::fputc(c, stdout);
    }
  }
  std::fwrite(line + text, 1, length - text, stdout);
}

// A line of nothing but white space holds no data to lose.
bool isBlank(const char* line, std::size_t length) {
  for (std::size_t k = 0; k < length; ++k)
    if (std::strchr(" \t\n\r\f\v", line[k]) == nullptr)
      return false;
  return true;
}

void takeLine(const char* line, std::size_t length) {
  if (length < kShortestRecord || line[0] != ':') {
    std::fputs("Invalid line in hexfile: ", stdout);
    echoLine(line, length);
    std::fputs("\n", stdout);
    if (!isBlank(line, length))
      noteOnce(facts.notRecords, lastNotRecordLine);
    return;
  }
  ++facts.records;
  const std::size_t count = decodeHexPair(line + 1);
  const std::size_t address = decodeHexPair(line + 3) * 256u + decodeHexPair(line + 5);
  const std::uint8_t type = decodeHexPair(line + 7);
  std::uint8_t fields[4 + 255 + 1];  // count, address, type, the data, the checksum
  std::size_t decoded = noteDamage(line, length, count, fields);
  if (length < kShortestRecord + 2 * count)
    return;  // cut short: the data does not fit the line
  // The length counts the line break, which may stand where the last data digits belong: read
  // as 0, as any character that is not a hex digit.
  for (; decoded < 4 + count; ++decoded)
    fields[decoded] = decodeHexPair(line + 1 + 2 * decoded);
  if (type == kEndRecord) {
    if (count > 0)
      note(facts.endWithData);
    facts.endLine = facts.endLine == 0 ? lineNumber : facts.endLine;
    return;  // reading goes on: the records after it are taken too
  }
  const bool afterEnd = facts.endLine != 0;
  if (type == kSegmentAddressRecord || type == kLinearAddressRecord) {
    if (afterEnd)
      note(facts.afterEnd);
    // A value of another length gives no base: data after it would land at its bare offset,
    // a record meant for 0x10000 on the reset vector.
    baseKnown = count == 2;
    if (baseKnown) {
      const std::uint64_t value = decodeHexPair(line + 9) * 256u + decodeHexPair(line + 11);
      base = type == kSegmentAddressRecord ? value << 4 : value << 16;
    }
    return;
  }
  if (type == kStartSegmentRecord || type == kStartLinearRecord)
    return;  // where a program starts: nothing to flash
  if (type != kDataRecord) {
    if (count > 0)
      note(facts.unknownTypes);
    return;
  }
  if (count == 0)
    return;  // only data records that carry data are taken
  if (afterEnd)
    note(facts.afterEnd);
  if (!baseKnown) {
    note(facts.unknownBase);
    return;
  }
  const std::uint8_t* bytes = fields + 4;
  // Fuse, lock and EEPROM bytes lie far above the image, past an address record.
  const std::uint64_t at = base + address;
  if (at + count <= kImageSize)  // must lie wholly inside the image
    std::memcpy(image.bytes + at, bytes, count);
  for (std::uint64_t from = at; from < at + count;) {
    const std::uint64_t pageEnd = (from / kMemoryPageSize + 1) * kMemoryPageSize;
    const std::uint64_t end = pageEnd < at + count ? pageEnd : at + count;
    noteWritten(from, bytes + (from - at), static_cast<std::uint32_t>(end - from));
    from = end;
  }
}

bool isBinaryByte(unsigned char c) {
  // Tab, the line breaks, form feed, vertical tab and the DOS end-of-file mark are text.
  return (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v' && c != 0x1A) ||
         c == 0x7F;
}

// What a file without a record is, by its first bytes.
HexFileKind kindOf(std::uint32_t records) {
  if (records > 0)
    return HexFileKind::kText;
  constexpr char kElfMagic[] =
      "\x7F"
      "ELF";
  if (headLength >= 4 && std::memcmp(head, kElfMagic, 4) == 0)
    return HexFileKind::kElf;
  for (std::size_t k = 0; k < headLength; ++k)
    if (isBinaryByte(head[k]))
      return HexFileKind::kBinary;
  return HexFileKind::kText;
}

// The file is read in blocks; the pieces of its lines are cut from them.
struct BlockReader {
  static constexpr std::size_t kUnknown = static_cast<std::size_t>(-1);

  std::FILE* file;
  char block[65536];  // large enough that reading costs little beside the records
  std::size_t at;
  std::size_t end;
  // Where the next CR and NUL lie in the block (end: none there), searched once a block rather
  // than once a line: most files hold neither, and a line is short beside a call's cost.
  std::size_t nextCr;
  std::size_t nextNul;

  // The next byte, or EOF; peek leaves it to be read again.
  int next(bool peek = false) {
    if (at == end) {
      at = 0;
      end = std::fread(block, 1, sizeof block, file);
      nextCr = nextNul = kUnknown;
      if (headLength == 0) {
        headLength = end < sizeof head ? end : sizeof head;
        std::memcpy(head, block, headLength);
      }
      if (end == 0)
        return EOF;
    }
    const int c = static_cast<unsigned char>(block[at]);
    at += peek ? 0 : 1;
    return c;
  }

  // How many bytes from at come before the next c in the block (end - at when none).
  std::size_t before(char c, std::size_t& next) {
    if (next == kUnknown || next < at) {
      const void* found = std::memchr(block + at, c, end - at);
      next = found != nullptr ? static_cast<std::size_t>(static_cast<const char*>(found) - block)
                              : end;
    }
    return next - at;
  }
};

BlockReader reader;

// One piece of a line into buffer, as fgets reads it (at most capacity - 1 bytes, up to and
// with an LF), but a CR that no CR or LF follows ends the line too: files with CR line ends
// are read line by line, and CR LF (or CR CR LF) stays one line break. Where the platform's
// text files end their lines in CR LF, the pair reads as LF. Returns the bytes read (0 at the
// end of the file); *seen is how many of them come before a NUL byte, if one is among them.
std::size_t readPiece(char* buffer, std::size_t capacity, bool joinCrLf, std::size_t* seen) {
  std::size_t n = 0;
  std::size_t nul = BlockReader::kUnknown;
  while (n + 1 < capacity) {
    // The bytes up to the next CR or LF, as many as the piece still holds, at once.
    if (reader.next(true) == EOF)
      break;
    const char* from = reader.block + reader.at;
    std::size_t span = reader.end - reader.at;
    span = span < capacity - 1 - n ? span : capacity - 1 - n;
    if (const void* lf = std::memchr(from, '\n', span))
      span = static_cast<std::size_t>(static_cast<const char*>(lf) - from);
    const std::size_t cr = reader.before('\r', reader.nextCr);
    span = cr < span ? cr : span;
    if (const std::size_t zero = reader.before('\0', reader.nextNul);
        zero < span && nul == BlockReader::kUnknown)
      nul = n + zero;
    std::memcpy(buffer + n, from, span);
    n += span;
    reader.at += span;
    if (n + 1 == capacity)
      break;
    const int c = reader.next();
    if (c == EOF)
      break;
    if (c == '\0' && nul == BlockReader::kUnknown)
      nul = n;
    buffer[n++] = static_cast<char>(c);
    if (c == '\n')
      break;
    if (c == '\r') {
      const int following = reader.next(true);
      if (following == '\n' && joinCrLf) {
        reader.next();
        buffer[n - 1] = '\n';
        break;
      }
      if (following != '\n' && following != '\r')
        break;
    }
  }
  buffer[n] = '\0';
  *seen = nul == BlockReader::kUnknown ? n : nul;
  return n;
}

}  // namespace

std::uint8_t decodeHexPair(const char* chars) {
  return static_cast<std::uint8_t>(16 * hexDigit(chars[0]) + hexDigit(chars[1]));
}

const FirmwareImage& firmwareImage() {
  return image;
}

const HexFacts& hexFacts() {
  return facts;
}

int loadIntelHex(const char* path) {
  eraseImage();
  clearFileMemory();
  facts = HexFacts{};
  base = 0;
  baseKnown = true;
  lineNumber = 1;
  lastNotRecordLine = lastNulLine = lastLongLine = 0;
  headLength = 0;
  std::FILE* file = openTextFile(path, &facts.device);
  if (file == nullptr)
    return kHexUnreadable;
  escapeEcho = standardOutputIsTerminal();
  reader.file = file;
  reader.at = reader.end = 0;
  reader.nextCr = reader.nextNul = BlockReader::kUnknown;
  const bool joinCrLf = textJoinsCrLf();
  bool first = true;
  bool continued = false;  // the last piece filled the buffer before its line ended
  std::size_t seen = 0;    // a piece is seen up to a NUL byte
  for (std::size_t n; (n = readPiece(lineBuffer, sizeof lineBuffer, joinCrLf, &seen)) > 0;
       first = false) {
    const bool full = n + 1 == sizeof lineBuffer;
    const bool ended = lineBuffer[n - 1] == '\n' || lineBuffer[n - 1] == '\r';
    // Some editors begin a UTF-8 file with a byte order mark; it is no part of the first line.
    if (first && seen >= 3 && std::memcmp(lineBuffer, "\xEF\xBB\xBF", 3) == 0) {
      std::memmove(lineBuffer, lineBuffer + 3, n - 2);
      n -= 3;
      seen -= 3;
    }
    if (continued)
      noteOnce(facts.longLines, lastLongLine);
    if (seen < n)
      noteOnce(facts.nulBytes, lastNulLine);
    if (n > 0)
      takeLine(lineBuffer, seen);
    continued = full && !ended;
    lineNumber += ended ? 1 : 0;
  }
  // A stream error (a directory, an I/O error) must not pass for a complete file.
  const bool readFailed = std::ferror(file) != 0;
  std::fclose(file);
  if (readFailed) {
    eraseImage();
    facts = HexFacts{};
    return kHexUnreadable;
  }
  facts.kind = kindOf(facts.records);
  // Bytes of pages the file's memory could not keep were counted as new: no region holds more
  // than it spans.
  for (HexSpan& span : facts.unsent)
    if (span.bytes > 0 && span.bytes - 1 > span.high - span.low)
      span.bytes = static_cast<std::uint32_t>(span.high - span.low + 1);
  return kHexLoaded;
}
