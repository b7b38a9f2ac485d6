// The MCUs' line on virtual time against the flasher's own reads: the simulator's record of an
// answer and the moment the flasher has it must agree on the line's byte time (10 us at
// 1,000,000 baud), which both sides of the line take from one constant. And the line at another
// rate (--baud), for a bootloader given as Intel HEX that speaks at its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bus_wire.h"
#include "case_name.h"
#include "firmware_image.h"
#include "flash_sequence.h"
#include "mcu_bus.h"
#include "mcu_side.h"
#include "run_options.h"
#include "run_record.h"
#include "run_report.h"
#include "sim_command_line.h"
#include "virtual_carrier.h"
#include "wire_bytes.h"

namespace {

const std::string kBoot = std::string(BUSFLASH_MCU_FIRMWARE_DIR) + "/busflash-boot.elf";

// A run of busflash with options on MCUs as simArgs set them, and the MCUs' report.
struct McuRun {
  int status = -1;
  std::vector<VirtualCarrier::Write> writes;
  std::vector<std::int64_t> readsUs;
  RunFacts facts;
  McuReport report;
};

// The image holds fill throughout: 0xFF leaves a locked application section as the frames have it.
McuRun runOnMcus(const std::vector<std::string>& simArgs, const RunOptions& runOptions,
                 std::uint8_t fill = 0xFF) {
  McuRun run;
  std::string error;
  const std::optional<SimOptions> options = parseSimOptions(simArgs, error);
  EXPECT_TRUE(options) << error;
  if (!options)
    return run;
  RunRecord record(*options, nullptr);
  McuSide mcus(*options, record, McuPacing::kVirtual);
  EXPECT_TRUE(mcus.start(std::chrono::seconds(10), error)) << error;
  VirtualCarrier line(mcus, *options, "/dev/virtual", 60'000'000);
  virtualCarrier = &line;
  static FirmwareImage image;
  for (std::uint8_t& byte : image.bytes)
    byte = fill;
  run.status = runFlashSequence("/dev/virtual", image, runOptions);
  virtualCarrier = nullptr;
  line.finish();
  run.writes = line.writes();
  run.readsUs = line.readsUs();
  run.facts = lastRunFacts();
  run.report = mcus.stop(nullptr);
  return run;
}

RunOptions census() {
  RunOptions options;
  options.census = true;
  return options;
}

// Our bootloader with the census on the ATmega168PA (its main below the boot section) and on the
// ATmega644P (two UARTs, the line on UART 0).
struct CensusChip {
  const char* name;
  std::vector<std::string> simArgs;
};
const CensusChip kCensusChips[] = {
    {"atmega168pa",
     {"--firmware", std::string(BUSFLASH_MCU_FIRMWARE_DIR) + "/busflash-boot-census.elf"}},
    {"atmega644p",
     {"--firmware", std::string(BUSFLASH_MCU_FIRMWARE_DIR) + "/busflash-boot-atmega644p.elf",
      "--mcu", "atmega644p"}},
};

std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// The answer to each page frame of one MCU: its start on the line, as the MCUs' report has it
// from the frame's last byte, and the wait from the flasher's write of the frame's checksum to
// its read of that answer (a page's window opens at once, so the flasher reads as it arrives).
TEST(McuLine, TheFlasherReadsAnAnswerOneByteTimeAfterItStarts) {
  std::string error;
  const std::optional<SimOptions> options =
      parseSimOptions({"--firmware", kBoot, "--devices", "1"}, error);
  ASSERT_TRUE(options) << error;
  RunRecord record(*options, nullptr);
  McuSide mcus(*options, record, McuPacing::kVirtual);
  ASSERT_TRUE(mcus.start(std::chrono::seconds(10), error)) << error;
  VirtualCarrier line(mcus, *options, "/dev/virtual", 60'000'000);
  virtualCarrier = &line;
  FirmwareImage image;
  for (std::uint8_t& byte : image.bytes)
    byte = 0xFF;
  const int status = runFlashSequence("/dev/virtual", image, RunOptions{});
  virtualCarrier = nullptr;
  line.finish();
  const McuReport report = mcus.stop(nullptr);
  ASSERT_EQ(status, 0);
  ASSERT_EQ(report.mcus.size(), 1u);
  const std::vector<McuPageWrite>& answers = report.mcus[0].pageWrites;
  ASSERT_EQ(answers.size(), 29u);
  ASSERT_EQ(line.writes().size(), 4u + 1u + 29u * 3u + 1u);
  for (std::size_t page = 0; page < 29; ++page) {
    SCOPED_TRACE("page " + std::to_string(page));
    const VirtualCarrier::Write& checksum = line.writes()[5 + 3 * page + 2];
    std::int64_t readUs = -1;
    for (std::int64_t at : line.readsUs())
      if (at > checksum.endUs && readUs < 0)
        readUs = at;
    ASSERT_GT(readUs, checksum.endUs);
    // Both ends a byte time after the checksum's start; the read, rounded up to the
    // microsecond, a byte time after the answer's start.
    const double readAfterStartUs =
        static_cast<double>(readUs - checksum.endUs) - answers[page].ms * 1000;
    EXPECT_GE(readAfterStartUs, 10.0);
    EXPECT_LT(readAfterStartUs, 11.0);
  }
}

struct HexBootloaderCase {
  std::string name;
  std::string hex;                    // the bootloader, as Intel HEX
  std::vector<std::string> options;   // the line's rate and the chip
  std::vector<std::uint8_t> request;  // what the host sends
  std::vector<std::uint8_t> answer;   // what the bootloader must answer
  std::int64_t frameNs;               // one byte of its answer, at its UART's rate
};

void PrintTo(const HexBootloaderCase& c, std::ostream* out) {
  *out << c.name;
}

class HexBootloader : public testing::TestWithParam<HexBootloaderCase> {};

// The request lies on the line one byte time of its rate after another, and the answer's bytes
// follow one another at the bootloader's own rate, which its UBRR makes a little off the line's
// (58,823 baud on a line of 57,600): no byte collides with the one before it.
TEST_P(HexBootloader, AnswersOnALineAtItsRate) {
  const HexBootloaderCase& c = GetParam();
  if (!std::filesystem::exists(c.hex))
    GTEST_SKIP() << c.hex << " is not installed";
  std::vector<std::string> args{"--firmware", c.hex, "--devices", "1"};
  args.insert(args.end(), c.options.begin(), c.options.end());
  std::string error;
  const std::optional<SimOptions> options = parseSimOptions(args, error);
  ASSERT_TRUE(options) << error;
  MessageReader reader(options->bus.entry);
  McuBus bus(options->mcu, reader, McuPacing::kVirtual);
  ASSERT_TRUE(bus.start(error)) << error;
  // Once both listen (the Arduino one blinks its LED for 200 ms first): a UART takes nothing
  // before it enables its receiver.
  constexpr std::int64_t kSentNs = 300'000'000;
  bus.runTo(kSentNs);
  std::vector<Message> messages;
  bus.lineInAt(c.request.data(), c.request.size(), kSentNs, kSentNs / 1000, messages);
  const std::int64_t byteNs = lineByteNs(options->mcu);
  EXPECT_EQ(bus.heardToNs(), kSentNs + static_cast<std::int64_t>(c.request.size()) * byteNs);
  bus.runTo(kSentNs + 50'000'000);
  const std::vector<McuBus::TimedReply> replies = bus.takeTimedReplies();
  std::vector<std::uint8_t> answer;
  for (const McuBus::TimedReply& reply : replies)
    answer.push_back(reply.value);
  EXPECT_EQ(answer, c.answer);
  ASSERT_FALSE(replies.empty());
  EXPECT_GT(replies[0].endNs, bus.heardToNs());
  for (std::size_t i = 1; i < replies.size(); ++i)
    EXPECT_EQ(replies[i].endNs - replies[i - 1].endNs, c.frameNs) << "byte " << i;
  EXPECT_EQ(bus.stop(nullptr, "").collisions, 0);
}

// Ours, from its HEX build at busflash's rate; and the bootloader Debian ships for the Arduino
// boards of the ATmega328P (arduino-core-avr), read where installed: STK500's sync, answered with
// STK_INSYNC and STK_OK.
INSTANTIATE_TEST_SUITE_P(
    Rates, HexBootloader,
    testing::Values(HexBootloaderCase{"ours_at_1000000",
                                      std::string(BUSFLASH_MCU_FIRMWARE_DIR) + "/busflash-boot.hex",
                                      {},
                                      {BUSFLASH_ENTRY_SEQUENCE},
                                      {kAck},
                                      10'000},
                    HexBootloaderCase{"arduino_atmega328p_at_57600",
                                      "/usr/share/arduino/hardware/arduino/avr/bootloaders/atmega/"
                                      "ATmegaBOOT_168_atmega328.hex",
                                      {"--baud", "57600", "--mcu", "atmega328p"},
                                      {0x30, 0x20},
                                      {0x14, 0x10},
                                      170'000}),
    CaseName());

// Each device answers the census in its slot, 45 us after the one before, four bytes back to back a
// byte time apart, as the flasher reads them.
TEST(McuLine, CensusAnswersComeInSlotsOf45UsTheirBytesBackToBack) {
  for (const CensusChip& chip : kCensusChips) {
    SCOPED_TRACE(chip.name);
    const McuRun run = runOnMcus(with(chip.simArgs, {"--devices", "3"}), census());
    ASSERT_EQ(run.status, 0);
    ASSERT_EQ(run.writes.size(), 4u + 1u + 1u + 29u * 3u + 1u + 1u);
    for (const std::size_t request : {std::size_t{5}, run.writes.size() - 2}) {
      SCOPED_TRACE("request " + std::to_string(request));
      std::vector<std::int64_t> reads;
      for (std::int64_t at : run.readsUs)
        if (at > run.writes[request].endUs && at < run.writes[request + 1].startUs)
          reads.push_back(at);
      ASSERT_EQ(reads.size(), 12u);
      for (std::size_t k = 1; k < reads.size(); ++k) {
        const std::int64_t apart = reads[k] - reads[k - 1];
        if (k % 4 != 0) {
          EXPECT_EQ(apart, 10) << k;
        } else {
          EXPECT_GE(apart, 45 - 30 - 1) << k;  // the next slot, less three byte times
          EXPECT_LE(apart, 45 - 30 + 1) << k;
        }
      }
    }
  }
}

// The bootloader makes a tag of its own where EEPROM holds none, from its power-up SRAM, and keeps
// it: the census heard the tag EEPROM holds at the end, one of each MCU's own. One given by
// --tags is used as it is, and one out of range is made anew.
TEST(McuLine, TheBootloaderMakesItsOwnTagAndKeepsIt) {
  for (const CensusChip& chip : kCensusChips) {
    SCOPED_TRACE(chip.name);
    const McuRun made = runOnMcus(with(chip.simArgs, {"--devices", "4"}), census());
    ASSERT_EQ(made.status, 0);
    ASSERT_EQ(made.report.mcus.size(), 4u);
    std::vector<int> tags;
    for (const McuResult& m : made.report.mcus) {
      EXPECT_GE(m.tag, 0);
      EXPECT_LT(m.tag, kTagLimit);
      EXPECT_EQ(made.facts.census.indexes[m.index].tag, m.tag) << "MCU " << m.number;
      EXPECT_EQ(std::count(tags.begin(), tags.end(), m.tag), 0) << "MCU " << m.number;
      tags.push_back(m.tag);
    }
    const McuRun given =
        runOnMcus(with(chip.simArgs, {"--devices", "2", "--tags", "700,65535"}), census());
    ASSERT_EQ(given.status, 0);
    EXPECT_EQ(given.report.mcus[0].tag, 700);
    EXPECT_EQ(given.facts.census.indexes[0].tag, 700);
    EXPECT_LT(given.report.mcus[1].tag, kTagLimit);
    EXPECT_EQ(given.facts.census.indexes[1].tag, given.report.mcus[1].tag);
  }
}

// The protocol's whole line of 64 MCUs with one locked: the census names it, index 37, with the
// first page it did not prove, in the report's per-index array as on standard error.
TEST(McuLine, ALockedMcuOfSixtyFourIsNamedInTheReport) {
  const McuRun run = runOnMcus(
      with(kCensusChips[0].simArgs, {"--devices", "64", "--lock-app", "38"}), census(), 0x5A);
  ASSERT_EQ(run.status, 31);
  static char line[kReportLineSize];
  const RunOptions options = census();
  const RunReport report{0,       0,        "/dev/virtual", "image.hex", nullptr,
                         nullptr, &options, &run.facts,     run.status,  ""};
  const nlohmann::json json =
      nlohmann::json::parse(std::string(line, formatRunReport(report, line)));
  const nlohmann::json& indexes = json.at("census").at("indexes");
  ASSERT_EQ(indexes.size(), 64u);
  for (const nlohmann::json& at : indexes) {
    SCOPED_TRACE(at.dump());
    EXPECT_EQ(at.at("collision"), false);
    EXPECT_EQ(at.at("answered_last"), true);
    if (at.at("index") == 37)
      EXPECT_EQ(at.at("first_page_not_proved"), 0);
    else
      EXPECT_TRUE(at.at("first_page_not_proved").is_null());
  }
}

}  // namespace
