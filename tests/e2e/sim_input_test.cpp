// busflash-sim refuses options it would otherwise ignore, and fails a run whose record it could
// not write, through the real binary. The parser's own cases run in-process, in
// tests/sim/sim_options_test.cpp.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "case_name.h"
#include "run_command.h"
#include "wire_bytes.h"

namespace {

const std::string kSim = BUSFLASH_SIM;
const std::string kBusflash = BUSFLASH_BINARY;
constexpr int kUsageStatus = 2;

struct InputCase {
  std::string name;
  std::vector<std::string> args;  // before "-- true"
  int status;
  std::string message;  // a part of what it says on standard error
};

void PrintTo(const InputCase& c, std::ostream* out) {
  *out << c.name;
}

class SimInput : public testing::TestWithParam<InputCase> {};

TEST_P(SimInput, EndsWithItsStatusAndSaysWhy) {
  std::vector<std::string> argv{kSim};
  argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
  argv.insert(argv.end(), {"--", "true"});
  const CommandResult result = runCommand(argv, std::chrono::seconds(30));
  ASSERT_TRUE(result.exited()) << describe(result);
  EXPECT_EQ(result.exitCode, GetParam().status) << describe(result);
  EXPECT_NE(result.err.find(GetParam().message), std::string::npos) << describe(result);
}

// One refusal of each kind the parser makes, as the binary ends on it (tests/sim/
// sim_options_test.cpp holds every case, in-process): an option of the simulated MCUs means
// nothing to the protocol model, and a form CLI11 would read otherwise.
INSTANTIATE_TEST_SUITE_P(
    McuOnlyOptions, SimInput,
    testing::Values(
        InputCase{"lock_app", {"--lock-app", "1"}, kUsageStatus, "--lock-app needs --firmware"},
        InputCase{"model_options_alone", {"--devices", "2", "--nak", "1:3"}, 0, "run(s) finished"}),
    CaseName());
INSTANTIATE_TEST_SUITE_P(
    Forms, SimInput,
    testing::Values(InputCase{
        "unknown_option", {"--bogus"}, kUsageStatus, "unknown option --bogus (see --help)"}),
    CaseName());

// A record asked for and lost fails the run, however well the run went; the file is closed
// before the verdict, so a full disk counts too.
constexpr int kRecordLostStatus = 41;
INSTANTIATE_TEST_SUITE_P(
    Records, SimInput,
    testing::Values(InputCase{"summary_to_a_full_disk",
                              {"--summary", "/dev/full"},
                              kRecordLostStatus,
                              "cannot write the summary /dev/full: No space left on device"},
                    InputCase{"summary_into_no_folder",
                              {"--summary", "/nonexistent/summary.json"},
                              kRecordLostStatus,
                              "cannot write the summary /nonexistent/summary.json"},
                    InputCase{"timing_to_a_full_disk",
                              {"--timing", "/dev/full"},
                              kRecordLostStatus,
                              "cannot write the timing file /dev/full: No space left on device"},
                    InputCase{"summary_written", {"--summary", "/dev/null"}, 0, "run(s) finished"}),
    CaseName());

// busflash --entry-sequence, busflash-sim --entry and the build's BUSFLASH_ENTRY_SEQUENCE read
// one notation with one check: a sequence one of them takes and another refuses, or reads as
// other bytes (10 as ten, not 0x10), is a line set up for devices that never enter. Every byte
// of the wire header that no sequence may hold, and its neighbours, in each place of the four;
// then the forms people write.
struct EntryText {
  std::string text;
  std::string bytes;  // as the build's check writes them for C; empty: refused
};

std::vector<EntryText> entryTexts() {
  std::vector<EntryText> texts;
  for (unsigned place = 0; place < 4; ++place) {
    for (const LineByte& row : kLineBytes) {
      const unsigned reserved = row.byte;
      for (const unsigned byte : {reserved - 1, reserved, reserved + 1}) {
        unsigned sequence[4] = {0x1B, 0x42, 0x46, 0x4C};
        sequence[place] = byte;
        char text[16];
        std::snprintf(text, sizeof text, "%02X,%02X,%02X,%02X", sequence[0], sequence[1],
                      sequence[2], sequence[3]);
        char bytes[32];
        std::snprintf(bytes, sizeof bytes, "0x%x,0x%x,0x%x,0x%x", sequence[0], sequence[1],
                      sequence[2], sequence[3]);
        const bool refused =
            byte > 0xFF || findLineByte(static_cast<std::uint8_t>(byte)) != nullptr;
        texts.push_back({text, refused ? "" : bytes});
      }
    }
  }
  for (const EntryText& form :
       {EntryText{"10,20,30,40", "0x10,0x20,0x30,0x40"},
        EntryText{"0x1B,0x42,0x46,0x4C", "0x1b,0x42,0x46,0x4c"},
        EntryText{"1b,0X42,46,4c", "0x1b,0x42,0x46,0x4c"}, EntryText{"1,2,3,4", "0x1,0x2,0x3,0x4"},
        EntryText{"0x1B;0x42;0x46;0x4C", ""}, EntryText{"255,1,2,3", ""}, EntryText{"1B,42,46", ""},
        EntryText{"1B,42,46,4C,", ""}, EntryText{"1B, 42,46,4C", ""}, EntryText{"0x,42,46,4C", ""}})
    texts.push_back(form);
  return texts;
}

// What follows the option's name in its refusal: the reason, the same in both tools.
std::string reasonAfter(const std::string& err, const std::string& option) {
  const std::size_t at = err.find(option);
  return at == std::string::npos ? "" : err.substr(at + option.size());
}

TEST(EntryBytes, AllThreeReadersTakeAndRefuseTheSameSequencesAndSayWhy) {
  for (const EntryText& entry : entryTexts()) {
    SCOPED_TRACE(entry.text);
    const bool refused = entry.bytes.empty();
    // Options alone, no port: taken, busflash prints its usage line and nothing else.
    const CommandResult flasher =
        runCommand({kBusflash, "--entry-sequence", entry.text}, std::chrono::seconds(30));
    const CommandResult sim =
        runCommand({kSim, "--entry", entry.text, "--", "true"}, std::chrono::seconds(30));
    const CommandResult build =
        runCommand({CMAKE_COMMAND, "-DSEQUENCE=" + entry.text, "-P", CHECK_ENTRY_SEQUENCE_SCRIPT},
                   std::chrono::seconds(30));
    ASSERT_TRUE(flasher.exited() && sim.exited() && build.exited())
        << describe(flasher) << describe(sim) << describe(build);
    EXPECT_EQ(flasher.err.empty(), !refused) << describe(flasher);
    EXPECT_EQ(sim.exitCode, refused ? kUsageStatus : 0) << describe(sim);
    EXPECT_EQ(build.exitCode != 0, refused) << describe(build);
    if (refused) {
      std::string reason = reasonAfter(flasher.err, "--entry-sequence");
      reason.erase(reason.find_last_not_of('\n') + 1);
      EXPECT_FALSE(reason.empty()) << describe(flasher);
      EXPECT_TRUE(sim.err.starts_with("busflash-sim: --entry" + reason))
          << describe(flasher) << describe(sim);
      const std::string said = build.out + build.err;
      EXPECT_TRUE(said.find("takes four bytes in hex apart by commas") != std::string::npos ||
                  said.find(", so no entry byte may be one") != std::string::npos)
          << describe(build);
    } else {
      EXPECT_NE(build.out.find("is taken, as " + entry.bytes + "\n"), std::string::npos)
          << describe(build);
    }
  }
}

// The command's run fails when it leaves the terminal otherwise than it found it: its settings
// changed (unless --no-settings-check) or exclusive mode on, which no other program could open.
struct LeftCase {
  std::string name;
  std::vector<std::string> args;  // before "-- terminal_leaver ..."
  std::string leave;              // raw or exclusive
  int status;
  std::string message;
};

void PrintTo(const LeftCase& c, std::ostream* out) {
  *out << c.name;
}

class LeftOnTheTerminal : public testing::TestWithParam<LeftCase> {};

constexpr int kCheckFailedStatus = 40;

TEST_P(LeftOnTheTerminal, FailsTheRun) {
  std::vector<std::string> argv{kSim};
  argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
  argv.insert(argv.end(), {"--", TERMINAL_LEAVER, GetParam().leave, "{port}"});
  const CommandResult result = runCommand(argv, std::chrono::seconds(30));
  ASSERT_TRUE(result.exited()) << describe(result);
  EXPECT_EQ(result.exitCode, GetParam().status) << describe(result);
  EXPECT_NE(result.err.find(GetParam().message), std::string::npos) << describe(result);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, LeftOnTheTerminal,
    testing::Values(
        LeftCase{"raw", {}, "raw", kCheckFailedStatus, "settings are not put back"},
        LeftCase{"exclusive", {}, "exclusive", kCheckFailedStatus, "left in exclusive mode"},
        LeftCase{
            "raw_without_the_settings_check", {"--no-settings-check"}, "raw", 0, "run(s) finished"},
        LeftCase{"exclusive_without_the_settings_check",
                 {"--no-settings-check"},
                 "exclusive",
                 kCheckFailedStatus,
                 "left in exclusive mode"}),
    CaseName());

}  // namespace
