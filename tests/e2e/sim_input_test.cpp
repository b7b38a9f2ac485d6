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

// busflash --entry-sequence and busflash-sim --entry read one notation with one check: a
// sequence one of them takes and the other refuses is a line set up for devices that never
// enter. Every byte of the wire header that no sequence may hold, and its neighbours, in each
// place of the four.
TEST(EntryBytes, BothToolsTakeAndRefuseTheSameSequences) {
  for (unsigned place = 0; place < 4; ++place) {
    for (const LineByte& row : kLineBytes) {
      const unsigned reserved = row.byte;
      for (const unsigned byte : {reserved - 1, reserved, reserved + 1}) {
        unsigned sequence[4] = {0x1B, 0x42, 0x46, 0x4C};
        sequence[place] = byte;
        char text[16];
        std::snprintf(text, sizeof text, "%02X,%02X,%02X,%02X", sequence[0], sequence[1],
                      sequence[2], sequence[3]);
        SCOPED_TRACE(text);
        const bool refused =
            byte <= 0xFF && findLineByte(static_cast<std::uint8_t>(byte)) != nullptr;
        // Options alone, no port: taken, busflash prints its usage line and nothing else.
        const CommandResult flasher =
            runCommand({kBusflash, "--entry-sequence", text}, std::chrono::seconds(30));
        const CommandResult sim =
            runCommand({kSim, "--entry", text, "--", "true"}, std::chrono::seconds(30));
        ASSERT_TRUE(flasher.exited() && sim.exited()) << describe(flasher) << describe(sim);
        EXPECT_EQ(flasher.err.find("which no entry sequence may hold") != std::string::npos,
                  refused)
            << describe(flasher);
        EXPECT_EQ(sim.exitCode, refused ? kUsageStatus : 0) << describe(sim);
        EXPECT_EQ(sim.err.find(std::string("bad value for --entry: ") + text) != std::string::npos,
                  refused)
            << describe(sim);
      }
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
