#include "hex_notes.h"

#include <cinttypes>
#include <cstdio>

namespace {

const char* plural(std::uint32_t n, const char* one, const char* more) {
  return n == 1 ? one : more;
}

// "0x3A00-0x3BFF", or one address alone.
void formatRange(char (&out)[48], std::uint64_t low, std::uint64_t high) {
  if (low == high)
    std::snprintf(out, sizeof out, "0x%04" PRIX64, low);
  else
    std::snprintf(out, sizeof out, "0x%04" PRIX64 "-0x%04" PRIX64, low, high);
}

struct RegionNote {
  const char* what;  // before "at": what the bytes are
  const char* why;   // after "not sent"; a %s stands for "it lies" or "they lie"
};

constexpr RegionNote kRegionNotes[kHexRegionCount] = {
    {"", ": the pages end at 0x3A00"},
    {"", ": %s beyond the 16 KiB image"},
    {"of AVR EEPROM ", ""},
    {"of AVR fuses ", ""},
    {"of AVR lock bits ", ""},
    {"of the AVR signature ", ""},
    {"", ": %s above the image and every AVR section"},
};

void showRegion(const char* hexFile, HexRegion region, const HexSpan& span) {
  const RegionNote& note = kRegionNotes[static_cast<int>(region)];
  char range[48];
  formatRange(range, span.low, span.high);
  char why[64];
  std::snprintf(why, sizeof why, note.why, plural(span.bytes, "it lies", "they lie"));
  std::fprintf(stderr,
               "busflash: %s: %" PRIu32 " %s %sat %s %s not sent%s (first at line %" PRIu32 ")\n",
               hexFile, span.bytes, plural(span.bytes, "byte", "bytes"), note.what, range,
               plural(span.bytes, "is", "are"), why, span.firstLine);
}

void showLines(const char* hexFile, const HexLines& lines, const char* one, const char* more) {
  if (lines.count == 0)
    return;
  std::fprintf(stderr, "busflash: %s: %" PRIu32 " %s (first at line %" PRIu32 ")\n", hexFile,
               lines.count, plural(lines.count, one, more), lines.firstLine);
}

bool anyUnsent(const HexFacts& facts, std::uint64_t* low, std::uint64_t* high) {
  bool any = false;
  for (const HexSpan& span : facts.unsent) {
    if (span.bytes == 0)
      continue;
    *low = !any || span.low < *low ? span.low : *low;
    *high = !any || span.high > *high ? span.high : *high;
    any = true;
  }
  return any;
}

}  // namespace

bool strictAccepts(const HexFacts& f) {
  const auto none = [&f](HexRegion region) {
    return f.unsent[static_cast<int>(region)].bytes == 0;
  };
  return f.sentBytes > 0 && none(HexRegion::kBeyondImage) && none(HexRegion::kElsewhere) &&
         f.afterEnd.count == 0 && f.badChecksum.count == 0 && f.nonHexDigits.count == 0 &&
         f.lengthMismatch.count == 0 && f.unknownBase.count == 0 && f.endLine != 0;
}

bool showHexNotes(const char* hexFile, const HexFacts& f, bool strict) {
  // An empty file, an ELF, a binary or a bootloader's own file given by mistake: still flashed
  // as any file is, but not unnoticed.
  if (f.sentBytes == 0) {
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    char lies[80] = "";
    if (anyUnsent(f, &low, &high)) {
      char range[48];
      formatRange(range, low, high);
      std::snprintf(lies, sizeof lies, "; its data lies at %s", range);
    }
    std::fprintf(stderr, "busflash: %s: holds no data for the image: every page will be erased%s\n",
                 hexFile, lies);
  }
  for (int region = 0; region < kHexRegionCount; ++region)
    if (f.unsent[region].bytes > 0)
      showRegion(hexFile, static_cast<HexRegion>(region), f.unsent[region]);
  if (f.afterEnd.count > 0)
    std::fprintf(stderr,
                 "busflash: %s: %" PRIu32 " %s after the end-of-file record at line %" PRIu32
                 " %s taken (first at line %" PRIu32 ")\n",
                 hexFile, f.afterEnd.count, plural(f.afterEnd.count, "record", "records"),
                 f.endLine, plural(f.afterEnd.count, "was", "were"), f.afterEnd.firstLine);
  showLines(hexFile, f.badChecksum, "record has a wrong checksum", "records have a wrong checksum");
  showLines(hexFile, f.nonHexDigits, "record holds characters that are not hex digits, read as 0",
            "records hold characters that are not hex digits, read as 0");
  showLines(hexFile, f.lengthMismatch,
            "record is not as long as its byte count says; a shorter one is skipped",
            "records are not as long as their byte count says; a shorter one is skipped");
  showLines(hexFile, f.unknownBase,
            "data record is skipped: an address record not of 2 bytes left its base unknown",
            "data records are skipped: an address record not of 2 bytes left their base unknown");
  if (f.endLine == 0 && f.records > 0)
    std::fprintf(stderr, "busflash: %s: has no end-of-file record: it may be cut short\n", hexFile);
  if (!strict || strictAccepts(f))
    return true;
  std::fprintf(stderr, "busflash: %s: refused by --strict: nothing is sent\n", hexFile);
  return false;
}

void showHexRefusal(const char* hexFile, const HexFacts& facts) {
  if (facts.device)
    std::fprintf(stderr, "busflash: %s: is a device, not a HEX file\n", hexFile);
}
