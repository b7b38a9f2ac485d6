// What a HEX file holds that is not sent, told on standard error: a table of our own files shaped
// like the ones that trip users up, each with its notes, the --strict verdict and its run (up to
// a port that does not exist: whether the port was opened shows whether the file was taken).
// srec_cat and srec_info are the oracle for what each well-formed file holds and where.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "case_name.h"
#include "hex_record.h"
#include "run_command.h"
#include "run_report.h"
#include "temp_dir.h"

#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

const std::string kBinary = BUSFLASH_BINARY;
constexpr std::chrono::seconds kLimit{30};

std::string record(std::uint32_t offset, const std::vector<std::uint8_t>& data,
                   std::uint8_t type = 0x00, const char* lineBreak = "\n") {
  return hexRecord(offset, data, type, lineBreak);
}

std::string linear(std::uint16_t high) {
  return record(0, {static_cast<std::uint8_t>(high >> 8), static_cast<std::uint8_t>(high)}, 0x04);
}

const std::string kEnd = ":00000001FF\n";

// Records of 16 bytes from first to end (exclusive), the offsets as they stand (no base).
std::string data(std::uint32_t first, std::uint32_t end, const char* lineBreak = "\n") {
  std::string text;
  for (std::uint32_t at = first; at < end; at += 16) {
    std::vector<std::uint8_t> bytes;
    for (std::uint32_t k = 0; k < 16 && at + k < end; ++k)
      bytes.push_back(static_cast<std::uint8_t>((at + k) * 7 + 3));
    text += record(at & 0xFFFF, bytes, 0x00, lineBreak);
  }
  return text;
}

struct NotesCase {
  std::string name;
  std::string file;                // the HEX file's bytes; "@/dev/zero": that path instead
  std::vector<std::string> notes;  // standard error, each line after "busflash: FILE: "
  bool strictTakes;                // --strict runs it (else refuses it: status 1)
  bool wellFormed;                 // srec_cat reads it to the same image as busflash
};

void PrintTo(const NotesCase& c, std::ostream* out) {
  *out << c.name;
}

std::vector<NotesCase> notesCases() {
  const std::string app = data(0x0000, 0x0400);  // lines 1-64
  const std::string boot = data(0x3C00, 0x4000);
  return {
      {"well_formed_application", app + kEnd, {}, true, true},
      {"bootloader_alone",
       boot + kEnd,
       {"holds no data for the image: every page will be erased; its data lies at 0x3C00-0x3FFF",
        "1024 bytes at 0x3C00-0x3FFF are not sent: the pages end at 0x3A00 (first at line 1)"},
       false,
       true},
      {"application_of_20_kib",
       data(0x0000, 0x5000) + kEnd,
       {"1536 bytes at 0x3A00-0x3FFF are not sent: the pages end at 0x3A00 (first at line 929)",
        "4096 bytes at 0x4000-0x4FFF are not sent: they lie beyond the 16 KiB image (first at "
        "line 1025)"},
       false,
       true},
      {"application_of_32_kib_at_a_record_across_the_image_end",
       data(0x0000, 0x3FF8) + record(0x3FF8, std::vector<std::uint8_t>(16, 0x5A)) +
           data(0x4008, 0x8000) + kEnd,
       {"1536 bytes at 0x3A00-0x3FFF are not sent: the pages end at 0x3A00 (first at line 929)",
        "16384 bytes at 0x4000-0x7FFF are not sent: they lie beyond the 16 KiB image (first at "
        "line 1025)"},
       false,
       true},
      {"application_of_15_kib",
       data(0x0000, 0x3C00) + kEnd,
       {"512 bytes at 0x3A00-0x3BFF are not sent: the pages end at 0x3A00 (first at line 929)"},
       true,
       true},
      {"application_and_bootloader_merged",
       data(0x0000, 0x3A00) + boot + kEnd,
       {"1024 bytes at 0x3C00-0x3FFF are not sent: the pages end at 0x3A00 (first at line 929)"},
       true,
       true},
      {"data_above_the_image_alone",
       linear(0x0001) + data(0x0000, 0x0020) + kEnd,
       {"holds no data for the image: every page will be erased; its data lies at "
        "0x10000-0x1001F",
        "32 bytes at 0x10000-0x1001F are not sent: they lie beyond the 16 KiB image (first at "
        "line 2)"},
       false,
       true},
      {"one_byte_beyond_the_image",
       app + record(0x4000, {0x01}) + kEnd,
       {"1 byte at 0x4000 is not sent: it lies beyond the 16 KiB image (first at line 65)"},
       false,
       true},
      {"avr_sections",
       app + linear(0x0081) + data(0x0000, 0x0200) + linear(0x0082) +
           record(0, {0xE2, 0xD9, 0xFF}) + linear(0x0083) + record(0, {0xFC}) + linear(0x0084) +
           record(0, {0x1E, 0x93, 0x0B}) + linear(0x0000) + kEnd,
       {"512 bytes of AVR EEPROM at 0x810000-0x8101FF are not sent (first at line 66)",
        "3 bytes of AVR fuses at 0x820000-0x820002 are not sent (first at line 99)",
        "1 byte of AVR lock bits at 0x830000 is not sent (first at line 101)",
        "3 bytes of the AVR signature at 0x840000-0x840002 are not sent (first at line 103)"},
       true,
       true},
      {"above_every_avr_section",
       app + linear(0x1000) + record(0x0010, {0x01, 0x02}) + kEnd,
       {"2 bytes at 0x10000010-0x10000011 are not sent: they lie above the image and every AVR "
        "section (first at line 66)"},
       false,
       true},
      {"two_files_joined_end_record_between",
       app + kEnd + linear(0x0000) + data(0x0400, 0x0410) + kEnd,
       {"2 records after the end-of-file record at line 65 were taken (first at line 66)"},
       false,
       false},
      {"wrong_checksum",
       ":0100000041FF\n" + app + kEnd,
       {"1 record has a wrong checksum (first at line 1)"},
       false,
       false},
      {"characters_that_are_not_hex_digits",
       app + ":01040000x5F6\n" + kEnd,
       {"1 record holds characters that are not hex digits, read as 0 (first at line 65)"},
       false,
       false},
      {"records_shorter_and_longer_than_their_count",
       app + ":0404000041B7\n" + record(0x0404, {0x42}).substr(0, 13) + "00\n" + kEnd,
       {"2 records are not as long as their byte count says; a shorter one is skipped (first "
        "at line 65)"},
       false,
       false},
      {"no_end_of_file_record",
       app,
       {"has no end-of-file record: it may be cut short"},
       false,
       false},
      // Data meant for 0x10000 would land on the reset vector.
      {"address_record_of_three_bytes",
       app + record(0, {0x00, 0x01, 0x00}, 0x04) + data(0x0000, 0x0020) + linear(0x0000) +
           data(0x0400, 0x0410) + kEnd,
       {"2 data records are skipped: an address record not of 2 bytes left their base unknown "
        "(first at line 66)"},
       false,
       false},
      {"cr_line_ends", data(0x0000, 0x0400, "\r") + ":00000001FF\r", {}, true, false},
      {"byte_order_mark", "\xEF\xBB\xBF" + app + kEnd, {}, true, false},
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

// The CRC-32 of the first 0x3A00 bytes srec_cat makes of the file: what the pages carry.
std::string srecSentCrc(const TempDir& dir, const std::string& hex) {
  const std::string bin = (dir.path() / "sent.bin").string();
  const CommandResult made =
      runCommand({"srec_cat", "-disable-sequence-warnings", hex, "-intel", "-crop", "0", "0x3A00",
                  "-fill", "0xFF", "0", "0x3A00", "-o", bin, "-binary"},
                 kLimit);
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

class HexNotes : public testing::TestWithParam<NotesCase> {};

TEST_P(HexNotes, AreToldAndStrictRefusesWhatIsNotLetThrough) {
  const NotesCase& c = GetParam();
  TempDir dir;
  const std::string hex = dir.write("fw.hex", c.file);
  const std::string port = (dir.path() / "no-such-port").string();
  const std::string echo = "1: " + port + " | " + hex + "\n";
  const std::string notes = notesText(hex, c.notes);

  const CommandResult run = busflash({port, hex});
  ASSERT_TRUE(run.exited()) << describe(run);
  EXPECT_EQ(run.err, notes);
  EXPECT_EQ(run.out, echo + "Error while opening port. Permission problem ?\n");
  EXPECT_EQ(run.exitCode, 255);  // -1: the run went on to the port

  const std::string report = (dir.path() / "run.jsonl").string();
  const CommandResult strict = busflash({"--strict", "--report", report, port, hex});
  ASSERT_TRUE(strict.exited()) << describe(strict);
  const nlohmann::json entry = nlohmann::json::parse(dir.read("run.jsonl"));
  EXPECT_EQ(entry["strict"], true);
  EXPECT_EQ(entry["hex"]["refused_by_strict"], !c.strictTakes);
  if (c.strictTakes) {
    EXPECT_EQ(strict.err, notes);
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

  struct Region {
    const char* name;
    std::uint64_t low;
    std::uint64_t end;
  };
  const Region regions[] = {{"pages_end", 0x3A00, 0x4000},       {"beyond_image", 0x4000, 0x810000},
                            {"eeprom", 0x810000, 0x820000},      {"fuses", 0x820000, 0x830000},
                            {"lock", 0x830000, 0x840000},        {"signature", 0x840000, 0x850000},
                            {"elsewhere", 0x850000, 0x100000000}};
  std::size_t named = 0;
  for (const Region& region : regions) {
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
    // The note says the same.
    char text[96];
    if (found.low == found.high)
      std::snprintf(text, sizeof text, " at 0x%04" PRIX64 " ", found.low);
    else
      std::snprintf(text, sizeof text, " at 0x%04" PRIX64 "-0x%04" PRIX64 " ", found.low,
                    found.high);
    const std::string note = ": " + std::to_string(found.bytes) + " byte";
    const std::string range = text;
    bool noted = false;
    for (std::size_t at = 0; at < run.err.size() && !noted; at = run.err.find('\n', at) + 1) {
      const std::string line = run.err.substr(at, run.err.find('\n', at) - at);
      noted = line.find(note) != std::string::npos && line.find(range) != std::string::npos;
    }
    EXPECT_TRUE(noted) << note << range << "in\n" << run.err;
  }
  EXPECT_EQ(named, facts["unsent"].size());
}

INSTANTIATE_TEST_SUITE_P(Files, HexNotes, testing::ValuesIn(notesCases()), CaseName());
INSTANTIATE_TEST_SUITE_P(Files, WellFormedHexNotes, testing::ValuesIn(wellFormedCases()),
                         CaseName());

// The report carries the figures of the notes on damaged records.
TEST(HexNotesReport, CountsDamagedRecordsWithTheFirstLine) {
  TempDir dir;
  const std::string file = ":0100000041FF\n" + data(0x0010, 0x0030) + ":01040000x5F6\n" +
                           ":0404000041B7\n" + record(0, {0x00, 0x01, 0x00}, 0x04) +
                           data(0x0000, 0x0010) + kEnd + linear(0x0000) + data(0x0100, 0x0120);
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
  EXPECT_EQ(figures("records_after_end"), std::make_pair(3, 9));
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
    EXPECT_EQ(run.err, "busflash: " + std::string(device) + ": is a device, not a HEX file\n");
    EXPECT_EQ(run.exitCode, 1);
  }
  const std::string hex = dir.write("fw.hex", data(0, 0x40) + kEnd);
  const CommandResult piped = runCommand(
      {"bash", "-c", "exec \"$0\" --strict \"$1\" <(cat \"$2\")", kBinary, port, hex}, kLimit);
  ASSERT_TRUE(piped.exited()) << describe(piped);
  EXPECT_EQ(piped.err, "");
  EXPECT_TRUE(piped.out.ends_with("\nError while opening port. Permission problem ?\n"))
      << piped.out;
  EXPECT_EQ(piped.exitCode, 255);
}

}  // namespace
