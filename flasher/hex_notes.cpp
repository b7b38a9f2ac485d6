#include "hex_notes.h"

#include <cinttypes>
#include <cstdio>

#include "boot_sections.h"

namespace {

struct FlashSize {
  std::uint64_t bytes;
  std::uint64_t smallestBootSection;
};

#define BUSFLASH_FLASH_SIZE_ROW(flash, smallest) FlashSize{flash, smallest},
constexpr FlashSize kFlashSizes[] = {BUSFLASH_AVR_FLASH_SIZES(BUSFLASH_FLASH_SIZE_ROW)};
#undef BUSFLASH_FLASH_SIZE_ROW

constexpr const char* kStrictRefuses = "--strict refuses such a file";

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

const HexSpan& unsent(const HexFacts& f, HexRegion region) {
  return f.unsent[static_cast<int>(region)];
}

// The data at or above 0x3A00 within the flash: the pages' end and beyond the image together.
HexSpan aboveThePages(const HexFacts& f) {
  HexSpan all;
  const HexSpan* spans[] = {&unsent(f, HexRegion::kPagesEnd), &unsent(f, HexRegion::kBeyondImage)};
  for (const HexSpan* each : spans) {
    const HexSpan& span = *each;
    if (span.bytes == 0)
      continue;
    all.low = all.bytes == 0 || span.low < all.low ? span.low : all.low;
    all.high = all.bytes == 0 || span.high > all.high ? span.high : all.high;
    all.firstLine =
        all.bytes == 0 || span.firstLine < all.firstLine ? span.firstLine : all.firstLine;
    all.bytes += span.bytes;
  }
  return all;
}

// Whether low-high lies between a boot-section start (at or above the pages' end) and the end of
// that flash.
bool inBootSection(std::uint64_t low, std::uint64_t high) {
  for (const FlashSize& flash : kFlashSizes) {
    if (high >= flash.bytes)
      continue;
    for (int setting = 0; setting < BUSFLASH_BOOT_SIZE_SETTINGS; ++setting) {
      const std::uint64_t start = flash.bytes - (flash.smallestBootSection << setting);
      if (start >= kHexRegionStart[0] && start <= low)
        return true;
    }
  }
  return false;
}

struct RegionNote {
  const char* what;  // before "at": what the bytes are
  const char* why;   // after "not sent"; a %s stands for "it lies" or "they lie"
  bool strictRefuses;
};

constexpr RegionNote kRegionNotes[kHexRegionCount] = {
    {"", ": the pages end at 0x3A00, and the devices keep what they hold there", true},
    {"", ": %s beyond the 16 KiB image, and the devices keep what they hold there", true},
    {"of AVR EEPROM ", ": the devices keep their EEPROM", false},
    {"of AVR fuses ", ": the devices keep their fuses", false},
    {"of AVR lock bits ", ": the devices keep their lock bits", false},
    {"of the AVR signature ", ": it is each chip's own", false},
    {"", ": %s above the image and every AVR section", true},
};

// "(first at line N)", with the remedy where --strict refuses what the note tells.
void formatFirst(char (&out)[64], std::uint32_t line, bool strictRefuses) {
  std::snprintf(out, sizeof out, "(first at line %" PRIu32 "%s%s)", line, strictRefuses ? "; " : "",
                strictRefuses ? kStrictRefuses : "");
}

void showRegion(const char* hexFile, HexRegion region, const HexSpan& span) {
  const RegionNote& note = kRegionNotes[static_cast<int>(region)];
  char range[48];
  formatRange(range, span.low, span.high);
  char why[96];
  std::snprintf(why, sizeof why, note.why, plural(span.bytes, "it lies", "they lie"));
  char first[64];
  formatFirst(first, span.firstLine, note.strictRefuses);
  std::fprintf(stderr, "busflash: %s: %" PRIu32 " %s %sat %s %s not sent%s %s\n", hexFile,
               span.bytes, plural(span.bytes, "byte", "bytes"), note.what, range,
               plural(span.bytes, "is", "are"), why, first);
}

// Lines or records of one kind; every such note is one --strict refuses.
struct LinesNote {
  HexLines HexFacts::*lines;
  const char* one;
  const char* more;
  bool ofText;  // about the file's lines: left out for a file that is not text at all
};

constexpr LinesNote kLinesNotes[] = {
    {&HexFacts::notRecords,
     "line is not a record and is skipped: the devices get none of the data it holds",
     "lines are not records and are skipped: the devices get none of the data they hold", true},
    {&HexFacts::nulBytes,
     "line holds a NUL byte and is read only up to it: the devices get none of the data after it",
     "lines hold a NUL byte and are read only up to it: the devices get none of the data after "
     "it",
     true},
    {&HexFacts::longLines,
     "line is longer than 1,023 characters and is read in pieces, each taken as a line of its own",
     "lines are longer than 1,023 characters and are read in pieces, each taken as a line of its "
     "own",
     true},
    {&HexFacts::unknownTypes,
     "record is of an unknown type and is skipped: the devices get none of its data",
     "records are of an unknown type and are skipped: the devices get none of their data", false},
    {&HexFacts::endWithData,
     "end-of-file record carries data, which is skipped: the devices get none of it",
     "end-of-file records carry data, which is skipped: the devices get none of it", false},
    {&HexFacts::badChecksum, "record has a wrong checksum and is taken as it stands",
     "records have a wrong checksum and are taken as they stand", false},
    {&HexFacts::nonHexDigits, "record holds characters that are not hex digits, read as 0",
     "records hold characters that are not hex digits, read as 0", false},
    {&HexFacts::lengthMismatch,
     "record is not as long as its byte count says; a shorter one is skipped",
     "records are not as long as their byte count says; a shorter one is skipped", false},
    {&HexFacts::unknownBase,
     "data record is skipped: an address record not of 2 bytes left its base unknown",
     "data records are skipped: an address record not of 2 bytes left their base unknown", false},
};

void showLines(const char* hexFile, const HexLines& lines, const char* one, const char* more) {
  if (lines.count == 0)
    return;
  char first[64];
  formatFirst(first, lines.firstLine, true);
  std::fprintf(stderr, "busflash: %s: %" PRIu32 " %s %s\n", hexFile, lines.count,
               plural(lines.count, one, more), first);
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

// A file that sends nothing: what it is, and that every page is erased.
void showNoData(const char* hexFile, const HexFacts& f) {
  if (f.kind == HexFileKind::kElf) {
    std::fprintf(stderr,
                 "busflash: %s: is an ELF file, not Intel HEX: every page is erased (make one "
                 "with avr-objcopy -O ihex -R .eeprom app.elf app.hex; %s)\n",
                 hexFile, kStrictRefuses);
    return;
  }
  if (f.kind == HexFileKind::kBinary) {
    std::fprintf(stderr,
                 "busflash: %s: is a binary file, not Intel HEX: every page is erased (make one "
                 "with avr-objcopy -I binary -O ihex app.bin app.hex; %s)\n",
                 hexFile, kStrictRefuses);
    return;
  }
  std::uint64_t low = 0;
  std::uint64_t high = 0;
  char lies[80] = "";
  if (anyUnsent(f, &low, &high)) {
    char range[48];
    formatRange(range, low, high);
    std::snprintf(lies, sizeof lies, "; its data lies at %s", range);
  }
  std::fprintf(stderr, "busflash: %s: holds no data for the image: every page is erased%s (%s)\n",
               hexFile, lies, kStrictRefuses);
}

bool none(const HexLines& lines) {
  return lines.count == 0;
}

}  // namespace

bool mergedBootloader(const HexFacts& f, HexSpan* span) {
  *span = aboveThePages(f);
  return span->bytes > 0 && inBootSection(span->low, span->high);
}

bool strictAccepts(const HexFacts& f) {
  HexSpan boot;
  const bool aboveAccepted = aboveThePages(f).bytes == 0 || mergedBootloader(f, &boot);
  bool linesClean = true;
  for (const LinesNote& note : kLinesNotes)
    linesClean = linesClean && none(f.*note.lines);
  return f.sentBytes > 0 && f.kind == HexFileKind::kText && aboveAccepted &&
         unsent(f, HexRegion::kElsewhere).bytes == 0 && f.rewritten.bytes == 0 &&
         none(f.afterEnd) && linesClean && f.endLine != 0;
}

bool showHexNotes(const char* hexFile, const HexFacts& f, bool strict) {
  // An empty file, an ELF, a binary or a bootloader's own file given by mistake: still flashed
  // as any file is, but not unnoticed.
  if (f.sentBytes == 0)
    showNoData(hexFile, f);
  // A file that is no text at all is named as such; its lines say nothing more.
  const bool text = f.kind == HexFileKind::kText;
  for (const LinesNote& note : kLinesNotes)
    if (note.ofText && text)
      showLines(hexFile, f.*note.lines, note.one, note.more);
  HexSpan boot;
  const bool bootloader = mergedBootloader(f, &boot);
  if (bootloader) {
    char range[48];
    formatRange(range, boot.low, boot.high);
    std::fprintf(stderr,
                 "busflash: %s: a bootloader at %s, not sent: %" PRIu32
                 " bytes, the devices keep their own (first at line %" PRIu32 ")\n",
                 hexFile, range, boot.bytes, boot.firstLine);
  }
  for (int region = 0; region < kHexRegionCount; ++region) {
    const bool inBootloader = bootloader && region <= static_cast<int>(HexRegion::kBeyondImage);
    if (f.unsent[region].bytes > 0 && !inBootloader)
      showRegion(hexFile, static_cast<HexRegion>(region), f.unsent[region]);
  }
  if (f.rewritten.bytes > 0) {
    char range[48];
    formatRange(range, f.rewritten.low, f.rewritten.high);
    char first[64];
    formatFirst(first, f.rewritten.firstLine, true);
    std::fprintf(stderr,
                 "busflash: %s: %" PRIu32
                 " %s at %s %s written twice with different data: the later record's %s taken "
                 "%s\n",
                 hexFile, f.rewritten.bytes, plural(f.rewritten.bytes, "byte", "bytes"), range,
                 plural(f.rewritten.bytes, "is", "are"),
                 plural(f.rewritten.bytes, "byte is", "bytes are"), first);
  }
  if (f.afterEnd.count > 0) {
    char first[64];
    formatFirst(first, f.afterEnd.firstLine, true);
    std::fprintf(stderr,
                 "busflash: %s: %" PRIu32 " %s after the end-of-file record at line %" PRIu32
                 " %s taken %s\n",
                 hexFile, f.afterEnd.count, plural(f.afterEnd.count, "record", "records"),
                 f.endLine, plural(f.afterEnd.count, "was", "were"), first);
  }
  for (const LinesNote& note : kLinesNotes)
    if (!note.ofText)
      showLines(hexFile, f.*note.lines, note.one, note.more);
  if (f.endLine == 0 && f.records > 0)
    std::fprintf(stderr, "busflash: %s: has no end-of-file record: it may be cut short (%s)\n",
                 hexFile, kStrictRefuses);
  if (!strict || strictAccepts(f))
    return true;
  std::fprintf(stderr, "busflash: %s: refused by --strict: nothing is sent\n", hexFile);
  return false;
}

void showHexRefusal(const char* hexFile, const HexFacts& facts) {
  if (facts.device)
    std::fprintf(stderr, "busflash: %s: is a device, not a HEX file\n", hexFile);
}
