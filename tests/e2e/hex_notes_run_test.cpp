// The notes and mends of loading, in whole runs: the flasher against the simulator, which
// checks at the end that every device holds what the clean file's records set.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "hex_record.h"
#include "run_command.h"
#include "temp_dir.h"

namespace {

std::string record(unsigned offset, const std::vector<unsigned>& data, unsigned type = 0,
                   const char* lineBreak = "\n") {
  return hexRecord(offset, data, type, lineBreak);
}

// An application of 64 records of 16 bytes from 0x0000.
std::string application(const char* lineBreak) {
  std::string text;
  for (unsigned at = 0; at < 0x400; at += 16) {
    std::vector<unsigned> data;
    for (unsigned k = 0; k < 16; ++k)
      data.push_back((at * 3 + k * 5 + 1) & 0xFF);
    text += record(at, data, 0, lineBreak);
  }
  return text;
}

CommandResult flash(const TempDir& dir, const std::vector<std::string>& sim,
                    const std::vector<std::string>& options, const std::string& hex) {
  CommandOptions limits;
  limits.timeout = std::chrono::seconds(60);
  limits.ownProcessGroup = true;
  const std::string link = (dir.path() / "port").string();
  std::vector<std::string> args = {BUSFLASH_SIM, "--link", link};
  args.insert(args.end(), sim.begin(), sim.end());
  args.insert(args.end(), {"--", BUSFLASH_BINARY});
  args.insert(args.end(), options.begin(), options.end());
  args.insert(args.end(), {link, hex});
  return runCommand(args, limits);
}

// busflash's own lines of standard error, which it shares with the simulator.
std::string flasherErr(const std::string& err) {
  std::string lines;
  for (std::size_t at = 0; at < err.size();) {
    const std::size_t end = err.find('\n', at);
    const std::string line = err.substr(at, end == std::string::npos ? end : end - at + 1);
    if (line.starts_with("busflash: "))
      lines += line;
    at = end == std::string::npos ? err.size() : end + 1;
  }
  return lines;
}

bool flashedTwo(const CommandResult& result) {
  return result.exitCode == 0 && result.out.ends_with("oo | Device count = 2\nNo errors. Bye.\n");
}

// CR line ends, a byte order mark, and an address record of three bytes (whose data, meant for
// 0x10000, once landed on the reset vector): each flashes the application as it is; --strict
// takes the first two and refuses the third.
TEST(HexNotesRun, MendedFilesFlashWhatTheirRecordsSay) {
  TempDir dir;
  const std::string clean = dir.write("clean.hex", application("\n") + ":00000001FF\n");
  const std::vector<std::string> sim = {"--devices", "2", "--verify", clean};
  struct Case {
    const char* name;
    std::string file;
    std::string note;  // on standard error, after "busflash: FILE: "
  };
  const Case cases[] = {
      {"cr.hex", application("\r") + ":00000001FF\r", ""},
      {"bom.hex", "\xEF\xBB\xBF" + application("\n") + ":00000001FF\n", ""},
      {"base.hex",
       application("\n") + record(0, {0x00, 0x01, 0x00}, 4) + record(0, {0x12, 0x34}) +
           ":00000001FF\n",
       "1 data record is skipped: an address record not of 2 bytes left its base unknown (first "
       "at line 66; --strict refuses such a file)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string hex = dir.write(c.name, c.file);
    const CommandResult loose = flash(dir, sim, {}, hex);
    ASSERT_TRUE(loose.exited()) << describe(loose);
    EXPECT_TRUE(flashedTwo(loose)) << describe(loose);
    const std::string notes = c.note.empty() ? "" : "busflash: " + hex + ": " + c.note + "\n";
    EXPECT_EQ(loose.err.find("busflash: ") == std::string::npos, c.note.empty()) << loose.err;
    EXPECT_NE(loose.err.find(notes), std::string::npos) << loose.err;
    if (c.note.empty()) {
      EXPECT_TRUE(flashedTwo(flash(dir, sim, {"--strict"}, hex)));
    } else {
      const CommandResult strict = flash(dir, {"--devices", "2"}, {"--strict"}, hex);
      ASSERT_TRUE(strict.exited()) << describe(strict);
      EXPECT_EQ(strict.exitCode, 1) << describe(strict);
      EXPECT_TRUE(strict.out.ends_with(" | " + hex + "\nCould not read hex-file.\n")) << strict.out;
    }
  }
}

// Data for 0x0000-0x39FF, then the given records above it.
std::string applicationAnd(const std::string& above) {
  std::string text;
  for (unsigned at = 0; at < 0x3A00; at += 16) {
    std::vector<unsigned> data;
    for (unsigned k = 0; k < 16; ++k)
      data.push_back((at * 5 + k * 3 + 7) & 0xFF);
    text += record(at, data);
  }
  return text + above + ":00000001FF\n";
}

std::string block(unsigned first, unsigned end, unsigned value) {
  std::string text;
  for (unsigned at = first; at < end; at += 16)
    text += record(at, std::vector<unsigned>(16, value));
  return text;
}

// A bootloader merged at the ATmega168PA's boot section (0x3C00) or the ATmega328P's (0x7C00)
// passes --strict, and the devices get the application whole; one whose application runs on past
// 0x39FF is refused before the port is touched.
TEST(HexNotesRun, StrictSendsTheApplicationOfAMergedBootloaderFile) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string file;
    const char* note;  // after "busflash: FILE: "; nullptr: --strict refuses the file
  };
  const Case cases[] = {
      {"atmega168pa.hex", applicationAnd(block(0x3C00, 0x4000, 0xC5)),
       "a bootloader at 0x3C00-0x3FFF, not sent: 1024 bytes, the devices keep their own (first at "
       "line 929)"},
      {"atmega328p.hex", applicationAnd(block(0x7C00, 0x8000, 0xC5)),
       "a bootloader at 0x7C00-0x7FFF, not sent: 1024 bytes, the devices keep their own (first at "
       "line 929)"},
      {"past.hex", applicationAnd(block(0x3A00, 0x3A40, 0x11) + block(0x3C00, 0x4000, 0xC5)),
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string hex = dir.write(c.name, c.file);
    const std::string summary = (dir.path() / "summary.json").string();
    std::vector<std::string> sim = {"--devices", "2", "--summary", summary};
    if (c.note != nullptr)
      sim.insert(sim.end(), {"--verify", hex});
    const CommandResult run = flash(dir, sim, {"--strict"}, hex);
    ASSERT_TRUE(run.exited()) << describe(run);
    if (c.note != nullptr) {
      EXPECT_TRUE(flashedTwo(run)) << describe(run);
      EXPECT_EQ(flasherErr(run.err), "busflash: " + hex + ": " + c.note + "\n");
    } else {
      EXPECT_EQ(run.exitCode, 1) << describe(run);
      EXPECT_TRUE(run.out.ends_with(" | " + hex + "\nCould not read hex-file.\n")) << run.out;
      EXPECT_NE(run.err.find("busflash: " + hex + ": refused by --strict: nothing is sent\n"),
                std::string::npos)
          << run.err;
      const nlohmann::json seen = nlohmann::json::parse(dir.read("summary.json"));
      EXPECT_EQ(seen["bytes_received"], 0) << seen;  // not one byte reached the line
    }
  }
}

// Three bytes answer the entry sequence, two devices the count: the third is never programmed.
// Standard output and the status stay; standard error names the remedy, which then stops the run.
TEST(HexNotesRun, MoreEntryAnswersThanDevicesCountedAreTold) {
  TempDir dir;
  const std::string hex = dir.write("app.hex", application("\n") + ":00000001FF\n");
  const std::vector<std::string> sim = {"--devices", "2", "--entry-reply-bytes", "3"};
  const std::string report = (dir.path() / "run.jsonl").string();
  const CommandResult loose = flash(dir, sim, {"--report", report}, hex);
  ASSERT_TRUE(loose.exited()) << describe(loose);
  EXPECT_TRUE(flashedTwo(loose)) << describe(loose);
  const nlohmann::json entry = nlohmann::json::parse(dir.read("run.jsonl"));
  EXPECT_EQ(entry["entry_answers"], 3);
  EXPECT_EQ(entry["device_count"], 2);
  EXPECT_NE(loose.err.find("busflash: 3 answers to the entry sequence, 2 devices counted: a "
                           "device may have missed the count request; --expect 3 makes this an "
                           "error\n"),
            std::string::npos)
      << loose.err;
  const CommandResult expecting = flash(dir, sim, {"--expect", "3"}, hex);
  ASSERT_TRUE(expecting.exited()) << describe(expecting);
  EXPECT_EQ(expecting.exitCode, 256 - 7) << describe(expecting);
  EXPECT_EQ(expecting.err.find("busflash: "), std::string::npos) << expecting.err;
  // As many answers as devices: not a word.
  const CommandResult even = flash(dir, {"--devices", "2"}, {}, hex);
  EXPECT_TRUE(flashedTwo(even)) << describe(even);
  EXPECT_EQ(even.err.find("busflash: "), std::string::npos) << even.err;
}

// A bootloader may answer the entry sequence with a banner rather than acknowledgements: its
// bytes count no devices, so a clean run says nothing on standard error.
TEST(HexNotesRun, EntryAnsweredWithABannerLeavesStandardErrorEmpty) {
  TempDir dir;
  const std::string hex = dir.write("app.hex", application("\n") + ":00000001FF\n");
  const CommandResult run =
      flash(dir, {"--devices", "2", "--entry-banner", "BL>\r\n", "--verify", hex}, {}, hex);
  ASSERT_TRUE(run.exited()) << describe(run);
  EXPECT_TRUE(flashedTwo(run)) << describe(run);
  EXPECT_NE(run.out.find("\nBL>..BL>.. | Bootloader entered.\n"), std::string::npos) << run.out;
  EXPECT_EQ(flasherErr(run.err), "");
}

}  // namespace
