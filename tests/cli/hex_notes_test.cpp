// What a HEX file holds that the run does not take as written, told on standard error: a table of
// our own files shaped like the ones that trip users up, each with its notes, the --strict verdict
// and its run (up to a port that does not exist: whether the port was opened shows whether the
// file was taken). srec_cat and srec_info are the oracle for what each well-formed file holds and
// where, on our files and on Debian's arduino-core-avr bootloaders where they are installed.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "case_name.h"
#include "hex_record.h"
#include "run_command.h"
#include "run_report.h"
#include "temp_dir.h"

#include <cctype>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace {

const std::string kBinary = BUSFLASH_BINARY;
constexpr std::chrono::seconds kLimit{30};
constexpr const char* kRefuses = "; --strict refuses such a file)";

std::string record(std::uint32_t offset, const std::vector<std::uint8_t>& data,
                   std::uint8_t type = 0x00, const char* lineBreak = "\n") {
  return hexRecord(offset, data, type, lineBreak);
}

std::string linear(std::uint16_t high) {
  return record(0, {static_cast<std::uint8_t>(high >> 8), static_cast<std::uint8_t>(high)}, 0x04);
}

const std::string kEnd = ":00000001FF\n";

// Records of 16 bytes from first to end (exclusive), the offsets as they stand (no base); salt
// changes every byte.
std::string data(std::uint32_t first, std::uint32_t end, const char* lineBreak = "\n",
                 std::uint8_t salt = 0) {
  std::string text;
  for (std::uint32_t at = first; at < end; at += 16) {
    std::vector<std::uint8_t> bytes;
    for (std::uint32_t k = 0; k < 16 && at + k < end; ++k)
      bytes.push_back(static_cast<std::uint8_t>((at + k) * 7 + 3 + salt));
    text += record(at & 0xFFFF, bytes, 0x00, lineBreak);
  }
  return text;
}

std::string invalid(const std::string& line) {
  return "Invalid line in hexfile: " + line + "\n";
}

struct NotesCase {
  std::string name;
  std::string file;                // the HEX file's bytes
  std::string shown;               // the loader's lines on standard output
  std::vector<std::string> notes;  // standard error, each line after "busflash: FILE: "
  bool strictTakes;                // --strict runs it (else refuses it: status 1)
  bool wellFormed;                 // srec_cat reads it to the same image as busflash
};

void PrintTo(const NotesCase& c, std::ostream* out) {
  *out << c.name;
}

std::vector<NotesCase> notesCases() {
  const std::string app = data(0x0000, 0x0400);      // lines 1-64
  const std::string fullApp = data(0x0000, 0x3A00);  // lines 1-928
  const std::string boot = data(0x3C00, 0x4000);
  const std::string first = record(0x0000, {0x0C, 0x94, 0x34, 0x00});  // the reset vector
  const std::string pagesEnd = ", and the devices keep what they hold there (first at line ";
  const std::string beyond =
      " are not sent: they lie beyond the 16 KiB image, and the devices keep what they hold "
      "there (first at line ";
  return {
      {"well_formed_application", app + kEnd, "", {}, true, true},
      {"bootloader_alone",
       boot + kEnd,
       "",
       {"holds no data for the image: every page is erased; its data lies at 0x3C00-0x3FFF "
        "(--strict refuses such a file)",
        "a bootloader at 0x3C00-0x3FFF, not sent: 1024 bytes, the devices keep their own (first "
        "at line 1)"},
       false,
       true},
      {"application_of_20_kib",
       data(0x0000, 0x5000) + kEnd,
       "",
       {"1536 bytes at 0x3A00-0x3FFF are not sent: the pages end at 0x3A00" + pagesEnd + "929" +
            kRefuses,
        "4096 bytes at 0x4000-0x4FFF" + beyond + "1025" + kRefuses},
       false,
       true},
      {"application_of_32_kib_at_a_record_across_the_image_end",
       data(0x0000, 0x3FF8) + record(0x3FF8, std::vector<std::uint8_t>(16, 0x5A)) +
           data(0x4008, 0x8000) + kEnd,
       "",
       {"1536 bytes at 0x3A00-0x3FFF are not sent: the pages end at 0x3A00" + pagesEnd + "929" +
            kRefuses,
        "16384 bytes at 0x4000-0x7FFF" + beyond + "1025" + kRefuses},
       false,
       true},
      // An application that does not fit: on no chip does a boot section start at 0x3A00.
      {"application_of_15_kib",
       data(0x0000, 0x3C00) + kEnd,
       "",
       {"512 bytes at 0x3A00-0x3BFF are not sent: the pages end at 0x3A00" + pagesEnd + "929" +
        kRefuses},
       false,
       true},
      {"application_running_on_past_0x39ff_into_a_merged_bootloader",
       data(0x0000, 0x3A40) + boot + kEnd,
       "",
       {"1088 bytes at 0x3A00-0x3FFF are not sent: the pages end at 0x3A00" + pagesEnd + "929" +
        kRefuses},
       false,
       true},
      // The ATmega168PA's bootloader (1 KiB at 0x3C00), a 512-byte one, the ATmega328P's (at
      // 0x7C00 of 32 KiB) and the ATmega1284P's (2 KiB at 0x1F800 of 128 KiB).
      {"application_and_bootloader_merged",
       fullApp + boot + kEnd,
       "",
       {"a bootloader at 0x3C00-0x3FFF, not sent: 1024 bytes, the devices keep their own (first "
        "at line 929)"},
       true,
       true},
      {"application_and_a_512_byte_bootloader_merged",
       fullApp + data(0x3E00, 0x4000) + kEnd,
       "",
       {"a bootloader at 0x3E00-0x3FFF, not sent: 512 bytes, the devices keep their own (first "
        "at line 929)"},
       true,
       true},
      {"application_and_atmega328p_bootloader_merged",
       fullApp + data(0x7C00, 0x8000) + kEnd,
       "",
       {"a bootloader at 0x7C00-0x7FFF, not sent: 1024 bytes, the devices keep their own (first "
        "at line 929)"},
       true,
       true},
      {"application_and_atmega1284p_bootloader_merged",
       fullApp + linear(0x0001) + data(0xF800, 0x10000) + kEnd,
       "",
       {"a bootloader at 0x1F800-0x1FFFF, not sent: 2048 bytes, the devices keep their own "
        "(first at line 930)"},
       true,
       true},
      // As some bootloader files are built: a tail past the end of the 32 KiB flash.
      {"bootloader_past_the_end_of_its_flash",
       fullApp + data(0x7E00, 0x8014) + kEnd,
       "",
       {"532 bytes at 0x7E00-0x8013" + beyond + "929" + kRefuses},
       false,
       true},
      {"data_above_the_image_alone",
       linear(0x0001) + data(0x0000, 0x0020) + kEnd,
       "",
       {"holds no data for the image: every page is erased; its data lies at 0x10000-0x1001F "
        "(--strict refuses such a file)",
        "32 bytes at 0x10000-0x1001F" + beyond + "2" + kRefuses},
       false,
       true},
      {"one_byte_beyond_the_image",
       app + record(0x4000, {0x01}) + kEnd,
       "",
       {"1 byte at 0x4000 is not sent: it lies beyond the 16 KiB image, and the devices keep what "
        "they hold there (first at line 65" +
        std::string(kRefuses)},
       false,
       true},
      {"avr_sections",
       app + linear(0x0081) + data(0x0000, 0x0200) + linear(0x0082) +
           record(0, {0xE2, 0xD9, 0xFF}) + linear(0x0083) + record(0, {0xFC}) + linear(0x0084) +
           record(0, {0x1E, 0x93, 0x0B}) + linear(0x0000) + kEnd,
       "",
       {"512 bytes of AVR EEPROM at 0x810000-0x8101FF are not sent: the devices keep their EEPROM "
        "(first at line 66)",
        "3 bytes of AVR fuses at 0x820000-0x820002 are not sent: the devices keep their fuses "
        "(first at line 99)",
        "1 byte of AVR lock bits at 0x830000 is not sent: the devices keep their lock bits (first "
        "at line 101)",
        "3 bytes of the AVR signature at 0x840000-0x840002 are not sent: it is each chip's own "
        "(first at line 103)"},
       true,
       true},
      {"above_every_avr_section",
       app + linear(0x1000) + record(0x0010, {0x01, 0x02}) + kEnd,
       "",
       {"2 bytes at 0x10000010-0x10000011 are not sent: they lie above the image and every AVR "
        "section (first at line 66" +
        std::string(kRefuses)},
       false,
       true},
      {"two_files_joined_end_record_between",
       app + kEnd + linear(0x0000) + data(0x0400, 0x0410) + kEnd,
       "",
       {"2 records after the end-of-file record at line 65 were taken (first at line 66" +
        std::string(kRefuses)},
       false,
       false},
      // The first file's end-of-file record dropped: the second overwrites it, the last wins.
      {"two_images_joined_without_the_end_record_between",
       app + data(0x0100, 0x0180, "\n", 0x55) + kEnd,
       "",
       {"128 bytes at 0x0100-0x017F are written twice with different data: the later record's "
        "bytes are taken (first at line 65" +
        std::string(kRefuses)},
       false,
       true},
      {"the_same_image_twice", app + app + kEnd, "", {}, true, true},
      {"wrong_checksum",
       app + ":0104000041FF\n" + kEnd,
       "",
       {"1 record has a wrong checksum and is taken as it stands (first at line 65" +
        std::string(kRefuses)},
       false,
       false},
      {"characters_that_are_not_hex_digits",
       app + ":01040000x5F6\n" + kEnd,
       "",
       {"1 record holds characters that are not hex digits, read as 0 (first at line 65" +
        std::string(kRefuses)},
       false,
       false},
      {"records_shorter_and_longer_than_their_count",
       app + ":0404000041B7\n" + record(0x0404, {0x42}).substr(0, 13) + "00\n" + kEnd,
       "",
       {"2 records are not as long as their byte count says; a shorter one is skipped (first "
        "at line 65" +
        std::string(kRefuses)},
       false,
       false},
      {"no_end_of_file_record",
       app,
       "",
       {"has no end-of-file record: it may be cut short (--strict refuses such a file)"},
       false,
       false},
      // Data meant for 0x10000 would land on the reset vector.
      {"address_record_of_three_bytes",
       app + record(0, {0x00, 0x01, 0x00}, 0x04) + data(0x0000, 0x0020) + linear(0x0000) +
           data(0x0400, 0x0410) + kEnd,
       "",
       {"2 data records are skipped: an address record not of 2 bytes left their base unknown "
        "(first at line 66" +
        std::string(kRefuses)},
       false,
       false},
      // The reset vector's line is no longer a record: every device would get 0xFF at 0x0000.
      {"lines_that_are_no_longer_records",
       " " + first + "\t" + data(0x0010, 0x0020) + ";" + data(0x0020, 0x0030).substr(1) +
           data(0x0030, 0x0400) + kEnd,
       invalid(" " + first) + invalid("\t" + data(0x0010, 0x0020)) +
           invalid(";" + data(0x0020, 0x0030).substr(1)),
       {"3 lines are not records and are skipped: the devices get none of the data they hold "
        "(first at line 1" +
        std::string(kRefuses)},
       false,
       false},
      {"a_second_byte_order_mark",
       "\xEF\xBB\xBF" + first + "\xEF\xBB\xBF" + app + kEnd,
       invalid("\xEF\xBB\xBF" + app.substr(0, app.find('\n') + 1)),
       {"1 line is not a record and is skipped: the devices get none of the data it holds (first "
        "at line 2" +
        std::string(kRefuses)},
       false,
       false},
      {"a_nul_byte_inside_a_record",
       app.substr(0, 20) + std::string(1, '\0') + app.substr(21) + kEnd,
       "",
       {"1 line holds a NUL byte and is read only up to it: the devices get none of the data "
        "after it (first at line 1" +
            std::string(kRefuses),
        "1 record is not as long as its byte count says; a shorter one is skipped (first at line "
        "1" +
            std::string(kRefuses)},
       false,
       false},
      // A blank line holds nothing to lose: shown as the line it is, and no fault.
      {"blank_lines",
       app + "\n" + "  \t\n" + kEnd,
       invalid("\n") + invalid("  \t\n"),
       {},
       true,
       true},
      {"a_long_line_hiding_a_record",
       app + (record(0x0400, {0x42}).substr(0, 13) + std::string(1010, '0')) +
           record(0x0410, {0x43}) + kEnd,
       "",
       {"1 line is longer than 1,023 characters and is read in pieces, each taken as a line of "
        "its own (first at line 65" +
            std::string(kRefuses),
        "1 record is not as long as its byte count says; a shorter one is skipped (first at line "
        "65" +
            std::string(kRefuses)},
       false,
       false},
      {"records_of_an_unknown_type",
       app + record(0x0400, {0x01, 0x02, 0x03}, 0x06) + record(0x0000, {}, 0x0A) +
           record(0x0400, {0x09}, 0xFF) + kEnd,
       "",
       {"2 records are of an unknown type and are skipped: the devices get none of their data "
        "(first at line 65" +
        std::string(kRefuses)},
       false,
       false},
      {"an_end_of_file_record_with_data",
       app + ":040000011122334451\n",
       "",
       {"1 end-of-file record carries data, which is skipped: the devices get none of it (first "
        "at line 65" +
        std::string(kRefuses)},
       false,
       false},
      // The compiler's output given for its HEX file, and a raw image.
      {"an_elf_file",
       std::string("\x7F"
                   "ELF\x01\x01\x01\0\0\0\0\0\0\0\0\0\x02\0\x53\0",
                   20),
       invalid("\x7F"
               "ELF\x01\x01\x01"),
       {"is an ELF file, not Intel HEX: every page is erased (make one with avr-objcopy -O ihex "
        "-R .eeprom app.elf app.hex; --strict refuses such a file)"},
       false,
       false},
      {"a_binary_file",
       std::string("\x0C\x94\x34\0\x0C\x94\x46\0", 8),
       invalid("\x0C\x94\x34"),
       {"is a binary file, not Intel HEX: every page is erased (make one with avr-objcopy -I "
        "binary -O ihex app.bin app.hex; --strict refuses such a file)"},
       false,
       false},
      {"cr_line_ends", data(0x0000, 0x0400, "\r") + ":00000001FF\r", "", {}, true, false},
      {"byte_order_mark", "\xEF\xBB\xBF" + app + kEnd, "", {}, true, false},
  };
}

CommandResult busflash(std::vector<std::string> args) {
  args.insert(args.begin(), kBinary);
  return runCommand(args, kLimit);
}

std::string notesText(const std::string& hex, const std::vector<std::string>& notes) {
  std::string text;
  for (const std::string& note : notes)
    text += "busflash: " + hex + ": " + note + "\n";
  return text;
}

// The lines of standard error about the file itself; others (about the port) may stand beside.
std::string notesOf(const std::string& err, const std::string& hex) {
  const std::string prefix = "busflash: " + hex + ": ";
  std::string notes;
  for (std::size_t at = 0; at < err.size();) {
    const std::size_t end = err.find('\n', at);
    const std::string line = err.substr(at, end == std::string::npos ? end : end - at + 1);
    if (line.starts_with(prefix))
      notes += line;
    at = end == std::string::npos ? err.size() : end + 1;
  }
  return notes;
}

// What srec_cat makes of the file, a later record winning where two disagree, as busflash
// takes it.
CommandResult srecCat(const std::string& hex, std::vector<std::string> args) {
  std::vector<std::string> command = {"srec_cat", "-disable-sequence-warnings",
                                      "-contradictory-bytes=warning", hex, "-intel"};
  command.insert(command.end(), args.begin(), args.end());
  return runCommand(command, kLimit);
}

// The CRC-32 of the first 0x3A00 bytes srec_cat makes of the file: what the pages carry.
std::string srecSentCrc(const TempDir& dir, const std::string& hex) {
  const std::string bin = (dir.path() / "sent.bin").string();
  const CommandResult made =
      srecCat(hex, {"-crop", "0", "0x3A00", "-fill", "0xFF", "0", "0x3A00", "-o", bin, "-binary"});
  EXPECT_TRUE(made.exited() && made.exitCode == 0) << describe(made);
  const std::string bytes = dir.read("sent.bin");
  char text[16];
  std::snprintf(text, sizeof text, "%08" PRIx32,
                crc32(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  return text;
}

// The data bytes srec_info finds in [low, high), with the lowest and highest address.
struct Found {
  std::uint64_t bytes = 0;
  std::uint64_t low = 0;
  std::uint64_t high = 0;
};

Found srecData(const std::string& hex, std::uint64_t low, std::uint64_t high) {
  char from[24];
  char to[24];
  std::snprintf(from, sizeof from, "0x%" PRIX64, low);
  std::snprintf(to, sizeof to, "0x%" PRIX64, high);
  const CommandResult info = runCommand(
      {"srec_info", "-disable-sequence-warnings", hex, "-intel", "-crop", from, to}, kLimit);
  EXPECT_TRUE(info.exited() && info.exitCode == 0) << describe(info);
  Found found;
  for (std::size_t at = info.out.find(" - "); at != std::string::npos;
       at = info.out.find(" - ", at + 3)) {
    const std::size_t start = info.out.rfind(' ', at - 1) + 1;
    const std::uint64_t a = std::stoull(info.out.substr(start, at - start), nullptr, 16);
    const std::uint64_t b = std::stoull(info.out.substr(at + 3), nullptr, 16);
    found.low = found.bytes == 0 ? a : found.low;
    found.high = b;
    found.bytes += b - a + 1;
  }
  return found;
}

// The addresses srec_cat finds written twice with different data ("multiple 0x... values").
Found srecRewritten(const std::string& hex) {
  const CommandResult made = srecCat(hex, {"-o", "/dev/null", "-binary"});
  EXPECT_TRUE(made.exited() && made.exitCode == 0) << describe(made);
  // srec_cat wraps its warnings: white space of any kind between the words.
  std::string err;
  for (const char c : made.err)
    if (!std::isspace(static_cast<unsigned char>(c)) || (!err.empty() && err.back() != ' '))
      err += std::isspace(static_cast<unsigned char>(c)) ? ' ' : c;
  std::set<std::uint64_t> addresses;
  const std::string multiple = "multiple 0x";
  for (std::size_t at = err.find(multiple); at != std::string::npos;
       at = err.find(multiple, at + 1))
    addresses.insert(std::stoull(err.substr(at + multiple.size()), nullptr, 16));
  Found found;
  found.bytes = addresses.size();
  if (!addresses.empty()) {
    found.low = *addresses.begin();
    found.high = *addresses.rbegin();
  }
  return found;
}

struct Region {
  const char* name;
  std::uint64_t low;
  std::uint64_t end;
};

constexpr Region kRegions[] = {
    {"pages_end", 0x3A00, 0x4000},       {"beyond_image", 0x4000, 0x810000},
    {"eeprom", 0x810000, 0x820000},      {"fuses", 0x820000, 0x830000},
    {"lock", 0x830000, 0x840000},        {"signature", 0x840000, 0x850000},
    {"elsewhere", 0x850000, 0x100000000}};

// Whether a line of the notes holds both texts.
bool noted(const std::string& notes, const std::string& one, const std::string& other) {
  for (std::size_t at = 0; at < notes.size(); at = notes.find('\n', at) + 1) {
    const std::string line = notes.substr(at, notes.find('\n', at) - at);
    if (line.find(one) != std::string::npos && line.find(other) != std::string::npos)
      return true;
  }
  return false;
}

std::string rangeText(std::uint64_t low, std::uint64_t high) {
  char text[64];
  if (low == high)
    std::snprintf(text, sizeof text, " 0x%04" PRIX64, low);
  else
    std::snprintf(text, sizeof text, " 0x%04" PRIX64 "-0x%04" PRIX64, low, high);
  return text;
}

// Every region the report names holds the bytes srec_info finds there, and a note says so; the
// bytes written twice with different data are those srec_cat finds.
void expectRegionsAsSrecord(const std::string& hex, const nlohmann::json& facts,
                            const std::string& notes) {
  std::size_t named = 0;
  for (const Region& region : kRegions) {
    SCOPED_TRACE(region.name);
    const Found found = srecData(hex, region.low, region.end);
    if (found.bytes == 0)
      continue;
    ASSERT_LT(named, facts["unsent"].size());
    const nlohmann::json& span = facts["unsent"][named++];
    EXPECT_EQ(span["region"], region.name);
    EXPECT_EQ(span["bytes"], found.bytes);
    EXPECT_EQ(span["low"], found.low);
    EXPECT_EQ(span["high"], found.high);
    // The note says the same, or the bootloader's note holds it.
    const std::string range = rangeText(found.low, found.high);
    if (!facts["bootloader"].is_null() && region.low < 0x810000)
      continue;
    EXPECT_TRUE(noted(notes, ": " + std::to_string(found.bytes) + " byte", range + " "))
        << found.bytes << range << " in\n"
        << notes;
  }
  EXPECT_EQ(named, facts["unsent"].size());
  if (!facts["bootloader"].is_null()) {
    const nlohmann::json& boot = facts["bootloader"];
    const Found found = srecData(hex, 0x3A00, 0x810000);
    EXPECT_EQ(boot["bytes"], found.bytes);
    EXPECT_TRUE(noted(notes, "a bootloader at" + rangeText(found.low, found.high) + ", not sent",
                      ": " + std::to_string(found.bytes) + " bytes"))
        << notes;
  }
  const Found rewritten = srecRewritten(hex);
  EXPECT_EQ(facts["rewritten"]["bytes"], rewritten.bytes);
  if (rewritten.bytes > 0) {
    EXPECT_EQ(facts["rewritten"]["low"], rewritten.low);
    EXPECT_EQ(facts["rewritten"]["high"], rewritten.high);
    EXPECT_TRUE(noted(notes, ": " + std::to_string(rewritten.bytes) + " byte",
                      rangeText(rewritten.low, rewritten.high) + " "))
        << notes;
  }
}

class HexNotes : public testing::TestWithParam<NotesCase> {};

TEST_P(HexNotes, AreToldAndStrictRefusesWhatIsNotLetThrough) {
  const NotesCase& c = GetParam();
  TempDir dir;
  const std::string hex = dir.write("fw.hex", c.file);
  const std::string port = (dir.path() / "no-such-port").string();
  const std::string echo = "1: " + port + " | " + hex + "\n" + c.shown;
  const std::string notes = notesText(hex, c.notes);

  const std::string portReason =
      "busflash: " + port + ": no such serial port (busflash --list shows the ports)\n";

  const CommandResult run = busflash({port, hex});
  ASSERT_TRUE(run.exited()) << describe(run);
  EXPECT_EQ(run.err, notes + portReason);
  EXPECT_EQ(run.out, echo + "Error while opening port. Permission problem ?\n");
  EXPECT_EQ(run.exitCode, 255);  // -1: the run went on to the port

  const std::string report = (dir.path() / "run.jsonl").string();
  const CommandResult strict = busflash({"--strict", "--report", report, port, hex});
  ASSERT_TRUE(strict.exited()) << describe(strict);
  const nlohmann::json entry = nlohmann::json::parse(dir.read("run.jsonl"));
  EXPECT_EQ(entry["strict"], true);
  EXPECT_EQ(entry["hex"]["refused_by_strict"], !c.strictTakes);
  if (c.strictTakes) {
    EXPECT_EQ(strict.err, notes + portReason);
    EXPECT_EQ(strict.out, run.out);
    EXPECT_EQ(strict.exitCode, 255);
  } else {
    EXPECT_EQ(strict.err, notes + "busflash: " + hex + ": refused by --strict: nothing is sent\n");
    EXPECT_EQ(strict.out, echo + "Could not read hex-file.\n");  // the port never opened
    EXPECT_EQ(strict.exitCode, 1);
  }
}

// The files srecord reads as busflash does; it reads the others otherwise, or not at all.
std::vector<NotesCase> wellFormedCases() {
  std::vector<NotesCase> cases = notesCases();
  std::erase_if(cases, [](const NotesCase& c) { return !c.wellFormed; });
  return cases;
}

class WellFormedHexNotes : public testing::TestWithParam<NotesCase> {};

// What busflash sends is what srec_cat reads below 0x3A00, and every region the notes and the
// report name holds the bytes srec_info finds there.
TEST_P(WellFormedHexNotes, AgreeWithSrecord) {
  const NotesCase& c = GetParam();
  TempDir dir;
  const std::string hex = dir.write("fw.hex", c.file);
  const std::string report = (dir.path() / "run.jsonl").string();
  const CommandResult run =
      busflash({"--report", report, (dir.path() / "no-such-port").string(), hex});
  ASSERT_TRUE(run.exited()) << describe(run);
  const nlohmann::json entry = nlohmann::json::parse(dir.read("run.jsonl"));
  EXPECT_EQ(entry["crc32"], srecSentCrc(dir, hex));
  const nlohmann::json& facts = entry["hex"];
  EXPECT_EQ(facts["sent_bytes"], srecData(hex, 0, 0x3A00).bytes);
  EXPECT_EQ(facts["sent_bytes"] == 0,
            run.err.find("holds no data for the image") != std::string::npos);
  expectRegionsAsSrecord(hex, facts, notesOf(run.err, hex));
}

INSTANTIATE_TEST_SUITE_P(Files, HexNotes, testing::ValuesIn(notesCases()), CaseName());
INSTANTIATE_TEST_SUITE_P(Files, WellFormedHexNotes, testing::ValuesIn(wellFormedCases()),
                         CaseName());

// Debian's arduino-core-avr bootloaders, read where they are installed: bootloaders alone, some
// with a version stamp over their own last bytes, some past the end of their flash.
TEST(HexNotesOfRealFiles, CountTheBytesSrecInfoFinds) {
  const std::filesystem::path root = "/usr/share/arduino/hardware/arduino/avr/bootloaders";
  std::vector<std::string> files;
  std::error_code missing;
  for (auto it = std::filesystem::recursive_directory_iterator(root, missing);
       !missing && it != std::filesystem::recursive_directory_iterator(); ++it)
    if (it->path().extension() == ".hex")
      files.push_back(it->path().string());
  if (files.empty())
    GTEST_SKIP() << "arduino-core-avr is not installed";
  TempDir dir;
  for (const std::string& hex : files) {
    SCOPED_TRACE(hex);
    const std::string report = (dir.path() / "run.jsonl").string();
    std::filesystem::remove(report);
    const CommandResult run =
        busflash({"--report", report, (dir.path() / "no-such-port").string(), hex});
    ASSERT_TRUE(run.exited()) << describe(run);
    const nlohmann::json facts = nlohmann::json::parse(dir.read("run.jsonl"))["hex"];
    EXPECT_EQ(facts["sent_bytes"], srecData(hex, 0, 0x3A00).bytes);
    expectRegionsAsSrecord(hex, facts, notesOf(run.err, hex));
  }
}

// The report carries the figures of the notes, each with the line of its first.
TEST(HexNotesReport, CountsEachKindWithTheFirstLine) {
  TempDir dir;
  const std::string file = ":0100000041FF\n" + data(0x0010, 0x0030) + ":01040000x5F6\n" +
                           ":0404000041B7\n" + record(0, {0x00, 0x01, 0x00}, 0x04) +
                           data(0x0000, 0x0010) + kEnd + linear(0x0000) + data(0x0100, 0x0120) +
                           " junk\n" + std::string(":0100", 5) + std::string(1, '\0') + "\n" +
                           std::string(1030, 'x') + "\n" + record(0x0200, {0x01}, 0x07) +
                           ":0100000111ED\n" + data(0x0010, 0x0020, "\n", 0x11);
  const std::string hex = dir.write("fw.hex", file);
  const std::string report = (dir.path() / "run.jsonl").string();
  const CommandResult run =
      busflash({"--report", report, (dir.path() / "no-such-port").string(), hex});
  ASSERT_TRUE(run.exited()) << describe(run);
  const nlohmann::json facts = nlohmann::json::parse(dir.read("run.jsonl"))["hex"];
  const auto figures = [&facts](const char* kind) {
    return std::make_pair(facts[kind]["count"].get<int>(), facts[kind]["first_line"].get<int>());
  };
  EXPECT_EQ(figures("wrong_checksums"), std::make_pair(1, 1));
  EXPECT_EQ(figures("non_hex_digits"), std::make_pair(1, 4));
  EXPECT_EQ(figures("length_mismatches"), std::make_pair(1, 5));
  EXPECT_EQ(figures("unknown_base_skipped"), std::make_pair(1, 7));
  EXPECT_EQ(facts["end_record_line"], 8);
  EXPECT_EQ(figures("records_after_end"), std::make_pair(4, 9));
  EXPECT_EQ(figures("not_records"), std::make_pair(3, 12));  // " junk", ":0100" and the x line
  EXPECT_EQ(figures("nul_lines"), std::make_pair(1, 13));
  EXPECT_EQ(figures("long_lines"), std::make_pair(1, 14));
  EXPECT_EQ(figures("unknown_types"), std::make_pair(1, 15));
  EXPECT_EQ(figures("end_records_with_data"), std::make_pair(1, 16));
  EXPECT_EQ(facts["rewritten"],
            nlohmann::json::parse(R"({"bytes":16,"low":16,"high":31,"first_line":17})"));
  EXPECT_EQ(facts["file_kind"], "text");
  EXPECT_EQ(facts["sent_bytes"], 1 + 32 + 1 + 32);
  EXPECT_EQ(facts["refused_by_strict"], false);  // no --strict
}

// A character device is no HEX file: /dev/zero would be read for ever. A pipe is still read, as
// busflash PORT <(avr-objcopy -O ihex app.elf /dev/stdout) needs.
TEST(HexNotesFile, DeviceIsRefusedAndPipeIsRead) {
  TempDir dir;
  const std::string port = (dir.path() / "no-such-port").string();
  for (const char* device : {"/dev/zero", "/dev/urandom", "/dev/null"}) {
    const CommandResult run = busflash({port, device});
    ASSERT_TRUE(run.exited()) << describe(run);
    EXPECT_EQ(run.out, "1: " + port + " | " + device + "\nCould not read hex-file.\n");
    EXPECT_EQ(notesOf(run.err, device),
              "busflash: " + std::string(device) + ": is a device, not a HEX file\n");
    EXPECT_EQ(run.exitCode, 1);
  }
  const std::string hex = dir.write("fw.hex", data(0, 0x40) + kEnd);
  const CommandResult piped = runCommand(
      {"bash", "-c", "exec \"$0\" --strict \"$1\" <(cat \"$2\")", kBinary, port, hex}, kLimit);
  ASSERT_TRUE(piped.exited()) << describe(piped);
  EXPECT_EQ(piped.err,
            "busflash: " + port + ": no such serial port (busflash --list shows the ports)\n");
  EXPECT_TRUE(piped.out.ends_with("\nError while opening port. Permission problem ?\n"))
      << piped.out;
  EXPECT_EQ(piped.exitCode, 255);
}

// Everything the pseudo-terminal's other side reads until the program lets go of it.
std::string readUntilClosed(int master) {
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + kLimit;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0)
      continue;
    char buffer[4096];
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n <= 0)
      break;  // EIO: no one holds the terminal any more
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

// busflash's standard output on a real pseudo-terminal in raw mode (so that every byte the
// program writes arrives as written), standard error on /dev/null.
std::string outputOnATerminal(const std::vector<std::string>& args, int* status) {
  termios raw{};
  ::cfmakeraw(&raw);
  int master = -1;
  int slave = -1;
  if (::openpty(&master, &slave, nullptr, &raw, nullptr) != 0)
    return "openpty failed";
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(slave, STDOUT_FILENO);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDERR_FILENO);
    ::close(master);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(kBinary.c_str()));
    for (const std::string& arg : args)
      argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    ::execv(kBinary.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(slave);
  const std::string seen = readUntilClosed(master);
  ::waitpid(child, status, 0);
  ::close(master);
  return seen;
}

// A line that is not a record is echoed as read: to a pipe byte for byte, to a terminal with its
// control characters (but tab and the line break) as ^X, so that ESC[2J cannot clear the screen.
TEST(InvalidLineEcho, ShowsControlCharactersAsEscapesOnATerminalOnly) {
  TempDir dir;
  const std::string lines = std::string("\x1b[2Jjunk\x07 and\ttab\x7f\x08\r\n") + "\x1b]0;title\n";
  const std::string hex = dir.write("fw.hex", lines + data(0, 0x40) + kEnd);
  const std::string port = (dir.path() / "no-such-port").string();
  const std::string head = "1: " + port + " | " + hex + "\n";
  const std::string tail = "Error while opening port. Permission problem ?\n";

  const CommandResult piped = busflash({port, hex});
  ASSERT_TRUE(piped.exited()) << describe(piped);
  EXPECT_EQ(piped.out, head + invalid("\x1b[2Jjunk\x07 and\ttab\x7f\x08\r\n") +
                           invalid("\x1b]0;title\n") + tail);

  int status = 0;
  const std::string shown = outputOnATerminal({port, hex}, &status);
  ASSERT_TRUE(WIFEXITED(status)) << shown;
  EXPECT_EQ(WEXITSTATUS(status), 255);
  EXPECT_EQ(shown, head + invalid("^[[2Jjunk^G and\ttab^?^H\r\n") + invalid("^[]0;title\n") + tail);
  EXPECT_EQ(shown.find('\x1b'), std::string::npos);
}

}  // namespace
