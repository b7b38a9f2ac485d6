/*
 * Turns the facts gathered during a run into one line of JSON for the report file. formatRunReport
 * sets up a LineWriter over the caller's buffer and passes it down through the helpers, which
 * append in the order of the calls, so that order is the order of the keys. The helpers place the
 * commas and braces by hand: several begin with the comma that parts them from what came before,
 * and so must follow another member. Figures that were not obtained come out as null rather than
 * as a misleading 0.
 */
#include "run_report.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "hex_notes.h"
#include "wire_bytes.h"

namespace {

// The length of the well-formed UTF-8 sequence at text, or 0 when none starts there.
std::size_t utf8Length(const unsigned char* text) {
  const unsigned char lead = text[0];
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  // 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII characters.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    low = lead == 0xE0 ? 0xA0 : 0x80;   // no overlong forms
    high = lead == 0xED ? 0x9F : 0xBF;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    low = lead == 0xF0 ? 0x90 : 0x80;
    high = lead == 0xF4 ? 0x8F : 0xBF;  // nothing past U+10FFFF
  } else {
    return 0;
  }
  // Only the second byte has the narrowed range; later ones take 0x80 to 0xBF. The text's closing
  // NUL is below either range, so a sequence cut off by the end of the text returns 0 before
  // anything past it is read.
  for (std::size_t k = 1; k < length; ++k) {
    const unsigned char limitLow = k == 1 ? low : 0x80;
    const unsigned char limitHigh = k == 1 ? high : 0xBF;
    if (text[k] < limitLow || text[k] > limitHigh)
      return 0;
  }
  return length;
}

// The line being made, in a fixed buffer large enough for any report (see kReportLineSize).
struct LineWriter {
  char* out;
  std::size_t capacity;
  std::size_t length;

  void put(const char* bytes, std::size_t count) {
    // length never exceeds capacity, so the subtraction cannot wrap. What does not fit is dropped
    // silently, and no closing NUL is added: length alone says where the text ends.
    if (count > capacity - length)
      count = capacity - length;
    std::memcpy(out + length, bytes, count);
    length += count;
  }
  void put(const char* text) { put(text, std::strlen(text)); }
  void print(const char* format, ...) __attribute__((format(printf, 2, 3)));
};

void LineWriter::print(const char* format, ...) {
  char text[128];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // vsnprintf returns the length the whole text needed, which may exceed what text holds; the
  // count is held to 127, the characters really there. Text of unbounded length therefore goes
  // through put.
  if (n > 0)
    put(text,
        static_cast<std::size_t>(n) < sizeof text ? static_cast<std::size_t>(n) : sizeof text - 1);
}

// A JSON string: quotes, backslashes and control characters escaped; a byte that is no part of
// well-formed UTF-8 (a path may hold any byte) becomes U+FFFD, so the line always parses. Past
// kReportStringLimit bytes the text is cut, marked by "...".
void writeString(LineWriter& line, const char* text) {
  line.put("\"");
  // Unsigned, so that bytes from 0x80 up do not compare as negative where char is signed. text
  // must not be null.
  const auto* at = reinterpret_cast<const unsigned char*>(text);
  const auto* limit = at + kReportStringLimit;
  while (*at != '\0' && at < limit) {
    if (*at == '"' || *at == '\\') {
      const char escaped[2] = {'\\', static_cast<char>(*at)};
      line.put(escaped, 2);
      ++at;
    } else if (*at < 0x20) {
      line.print("\\u%04x", *at);
      ++at;
    } else if (*at < 0x80) {
      line.put(reinterpret_cast<const char*>(at), 1);
      ++at;
    } else if (const std::size_t length = utf8Length(at); length > 0) {
      line.put(reinterpret_cast<const char*>(at), length);
      at += length;
    } else {
      line.put("\\ufffd");
      ++at;
    }
  }
  // Text left over means the limit stopped the loop; a text of exactly kReportStringLimit bytes
  // ends at its NUL and gets no mark.
  if (*at != '\0')
    line.put("...");
  line.put("\"");
}

// Zero is a real count and is printed; only a negative one means unknown.
void writeCount(LineWriter& line, int count) {
  if (count < 0)
    line.put("null");
  else
    line.print("%d", count);
}

void writeLines(LineWriter& line, const char* name, const HexLines& lines) {
  line.print(",\"%s\":{\"count\":%u,\"first_line\":", name, static_cast<unsigned>(lines.count));
  writeCount(line, lines.count > 0 ? static_cast<int>(lines.firstLine) : -1);
  line.put("}");
}

// Indexed by the same region number as HexFacts::unsent, so the order here must follow that
// numbering.
constexpr const char* kRegionNames[kHexRegionCount] = {
    "pages_end", "beyond_image", "eeprom", "fuses", "lock", "signature", "elsewhere"};

constexpr const char* kFileKinds[] = {"text", "elf", "binary"};

// {"bytes":..,"low":..,"high":..,"first_line":..}, the addresses null where there are no bytes.
void writeSpan(LineWriter& line, const HexSpan& span) {
  line.print("{\"bytes\":%u,\"low\":", static_cast<unsigned>(span.bytes));
  if (span.bytes == 0) {
    line.put("null,\"high\":null,\"first_line\":null}");
    return;
  }
  line.print("%llu,\"high\":%llu,\"first_line\":%u}", static_cast<unsigned long long>(span.low),
             static_cast<unsigned long long>(span.high), static_cast<unsigned>(span.firstLine));
}

// The figures of the notes on what the file holds that the run does not take as written, so
// that a production log shows which runs flashed a file that did not fit.
void writeHexFacts(LineWriter& line, const HexFacts& f, bool strict) {
  line.print(",\"hex\":{\"file_kind\":\"%s\",\"sent_bytes\":%u,\"unsent\":[",
             kFileKinds[static_cast<int>(f.kind)], static_cast<unsigned>(f.sentBytes));
  bool first = true;
  for (int region = 0; region < kHexRegionCount; ++region) {
    const HexSpan& span = f.unsent[region];
    if (span.bytes == 0)
      continue;
    line.print("%s{\"region\":\"%s\",\"bytes\":%u,", first ? "" : ",", kRegionNames[region],
               static_cast<unsigned>(span.bytes));
    line.print("\"low\":%llu,\"high\":%llu,\"first_line\":%u}",
               static_cast<unsigned long long>(span.low),
               static_cast<unsigned long long>(span.high), static_cast<unsigned>(span.firstLine));
    // Cleared only once an entry is out, so empty regions skipped before it leave no stray comma.
    first = false;
  }
  line.put("],\"bootloader\":");
  HexSpan boot;
  if (mergedBootloader(f, &boot))
    writeSpan(line, boot);
  else
    line.put("null");
  line.put(",\"rewritten\":");
  writeSpan(line, f.rewritten);
  line.put(",\"end_record_line\":");
  writeCount(line, f.endLine > 0 ? static_cast<int>(f.endLine) : -1);
  writeLines(line, "records_after_end", f.afterEnd);
  writeLines(line, "wrong_checksums", f.badChecksum);
  writeLines(line, "non_hex_digits", f.nonHexDigits);
  writeLines(line, "length_mismatches", f.lengthMismatch);
  writeLines(line, "unknown_base_skipped", f.unknownBase);
  writeLines(line, "not_records", f.notRecords);
  writeLines(line, "nul_lines", f.nulBytes);
  writeLines(line, "long_lines", f.longLines);
  writeLines(line, "unknown_types", f.unknownTypes);
  writeLines(line, "end_records_with_data", f.endWithData);
  // False whenever strict is off, even for a file that strictAccepts would turn down.
  line.print(",\"refused_by_strict\":%s}", strict && !strictAccepts(f) ? "true" : "false");
}

// --census: what each index answered, null without a census.
void writeCensus(LineWriter& line, const CensusFacts& c) {
  line.put(",\"census\":");
  if (!c.asked) {
    line.put("null");
    return;
  }
  line.put("{\"answers\":");
  writeCount(line, c.answers);
  line.put(",\"last_answers\":");
  writeCount(line, c.lastAnswers);
  line.print(",\"garbled_bytes\":%d,\"refused\":%s,\"indexes\":[", c.garbledBytes,
             c.refused ? "true" : "false");
  const char* separator = "";
  for (int index = 0; index < kMaxDevices; ++index) {
    const CensusIndex& at = c.indexes[index];
    // An index that was silent at first stays in the list if its last value is 1; with 0 or a
    // negative last it is left out.
    if (!at.first && at.last != 1)
      continue;
    line.print("%s{\"index\":%d,\"tag\":", separator, index);
    writeCount(line, at.tag);
    line.print(",\"collision\":%s,\"answered_last\":", at.collision ? "true" : "false");
    // Three states: negative gives null, 0 gives false, anything above gives true.
    line.put(at.last < 0 ? "null" : at.last == 0 ? "false" : "true");
    line.put(",\"first_page_not_proved\":");
    writeCount(line, at.notProved);
    line.put("}");
    separator = ",";
  }
  line.put("]}");
}

}  // namespace

std::uint32_t crc32(const std::uint8_t* bytes, std::size_t count) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < count; ++i) {
    crc ^= bytes[i];
    // 0u - (crc & 1u) is all ones when the low bit is set and 0 otherwise, so the polynomial,
    // bit-reversed for the right shift, is applied without a branch. With no bytes the result is
    // 0.
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// options and facts must be set, as must the three strings; only image and hex may be null. The
// result is not NUL-terminated, so the caller needs the returned length.
std::size_t formatRunReport(const RunReport& r, char (&out)[kReportLineSize]) {
  LineWriter line{out, sizeof out, 0};
  char started[32];
  std::strftime(started, sizeof started, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&r.started));
  line.print("{\"version\":\"%s\",\"started\":\"%s\",\"duration_ms\":%u,\"port\":",
             BUSFLASH_VERSION, started, r.durationMs);
  writeString(line, r.port);
  line.put(",\"hex_file\":");
  writeString(line, r.hexFile);
  if (r.image != nullptr)
    line.print(",\"crc32\":\"%08x\"", crc32(r.image->bytes, kProgrammedEnd));
  else
    line.put(",\"crc32\":null");
  if (r.hex != nullptr)
    writeHexFacts(line, *r.hex, r.options->strict);
  else
    line.put(",\"hex\":null");
  line.print(",\"entry_attempts\":%d,\"entry_answers\":", r.facts->entryAttempts);
  writeCount(line, r.facts->entryAnswers);
  line.put(",\"device_count\":");
  writeCount(line, r.facts->deviceCount);
  line.put(",\"expected\":");
  writeCount(line, r.options->expect > 0 ? r.options->expect : -1);
  line.print(",\"strict\":%s", r.options->strict ? "true" : "false");
  line.put(",\"pages\":[");
  // Pages not reached are written as null instead of being skipped, so the position in the array
  // stays the page number.
  for (std::size_t page = 0; page < kPageCount; ++page) {
    if (page > 0)
      line.put(",");
    writeCount(line, r.facts->pages[page]);
  }
  line.put("],\"final_count\":");
  writeCount(line, r.facts->finalCount);
  writeCensus(line, r.facts->census);
  line.print(",\"errors\":%d,\"status\":%d,\"message\":", r.facts->errors, r.status);
  writeString(line, r.message);
  line.put("}\n");
  return line.length;
}
