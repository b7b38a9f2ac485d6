// The verdict on a simulated MCU and on the simulator's own timing, from plain facts: what the
// MCU holds, how late it ran, what its RS-485 driver did, and how late the simulator itself was.
// Each limit is tried just inside and just past it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "case_name.h"
#include "mcu_verdict.h"

namespace {

constexpr std::size_t kChipFlash = 16 * 1024;
constexpr std::size_t kBootStart = 0x3C00;

// What one MCU's run gave and what it is judged against.
struct Facts {
  McuFacts mcu;
  McuConfig config;
  DeviceFlash carried{};   // what the page frames carried
  DeviceFlash expected{};  // what --verify names
  bool verify = true;
  SimulatorTiming simulator;
};

// An MCU that took every page of a file and runs it, on a simulator that kept time.
Facts healthy() {
  Facts f;
  for (std::size_t at = 0; at < f.carried.size(); ++at)
    f.carried[at] = at < kProgrammedEnd ? static_cast<std::uint8_t>(at * 7 + 1) : 0xFF;
  f.mcu.number = 1;
  f.mcu.initial.assign(kChipFlash, 0xFF);
  for (std::size_t at = kBootStart; at < kChipFlash; ++at)
    f.mcu.initial[at] = static_cast<std::uint8_t>(at);  // the bootloader
  f.mcu.whole = f.mcu.initial;
  std::copy(f.carried.begin(), f.carried.begin() + kProgrammedEnd, f.mcu.whole.begin());
  f.expected = f.carried;
  f.mcu.runsApplication = true;
  f.mcu.state = "running";
  return f;
}

// The whole flash is what it holds; the first 16 KiB its image.
void holds(Facts& f, std::size_t at, std::uint8_t value) {
  f.mcu.whole[at] = value;
}

struct VerdictCase {
  std::string name;
  std::function<void(Facts&)> change;
  std::string failure;  // what the one failure says (part of it); empty: none
  bool timingVoid = false;
};

void PrintTo(const VerdictCase& c, std::ostream* out) {
  *out << c.name;
}

std::vector<VerdictCase> verdictCases() {
  return {
      {"healthy", [](Facts&) {}, ""},
      // Timing: a byte taken or sent up to the limit late is on time; past it the run is void.
      {"behind_at_the_limit", [](Facts& f) { f.mcu.stats.maxBehindNs = kMaxBehindNs; }, ""},
      {"behind_past_the_limit", [](Facts& f) { f.mcu.stats.maxBehindNs = kMaxBehindNs + 1; },
       "MCU 1 fell 1.000001 ms behind real time: its timing means nothing", true},
      {"ahead_by_a_page_write", [](Facts& f) { f.mcu.stats.maxAheadNs = 40'000'000; }, ""},
      {"one_byte_taken_late", [](Facts& f) { f.mcu.stats.lateInputs = 1; },
       "MCU 1 took 1 byte(s) after their time on the line"},
      {"spm_while_busy", [](Facts& f) { f.mcu.stats.spmWhileBusy = 1; },
       "MCU 1 started 1 SPM operation(s) while one was still running"},
      // The simulator itself.
      {"simulator_late_at_the_limit", [](Facts& f) { f.simulator.lateSendNs = kMaxBehindNs; }, ""},
      {"simulator_sent_late", [](Facts& f) { f.simulator.lateSendNs = kMaxBehindNs + 1; },
       "the simulator let a byte go to the flasher 1.000001 ms after its time: its timing means "
       "nothing",
       true},
      {"input_waited_at_the_limit", [](Facts& f) { f.simulator.inputWaitNs = kMaxBehindNs; }, ""},
      {"input_waited_too_long", [](Facts& f) { f.simulator.inputWaitNs = 150'000'000; },
       "the flasher's bytes waited 150.000000 ms on the terminal before the simulator read them: "
       "its timing means nothing",
       true},
      // The RS-485 driver: on for every bit, off within a byte time.
      {"rs485_released_within_a_byte_time",
       [](Facts& f) {
         f.config.txenPort = 'D';
         f.mcu.stats.longestHoldNs = kByteNs;
       },
       ""},
      {"rs485_held_past_a_byte_time",
       [](Facts& f) {
         f.config.txenPort = 'D';
         f.mcu.stats.longestHoldNs = kByteNs + 1;
       },
       "MCU 1 held its RS-485 driver 10.001000 us past its answer, into the next device's slot"},
      {"rs485_byte_without_enable",
       [](Facts& f) {
         f.config.txenPort = 'D';
         f.mcu.stats.bytesWithoutEnable = 1;
       },
       "MCU 1 sent 1 byte(s) without its RS-485 driver enabled throughout"},
      {"rs485_not_watched", [](Facts& f) { f.mcu.stats.longestHoldNs = 5 * kByteNs; }, ""},
      // What it holds, against what was sent and what --verify names.
      {"wrote_what_was_never_sent",
       [](Facts& f) {
         f.verify = false;
         holds(f, 0x0205, 0x00);
       },
       "MCU 1: 0x0200 holds bytes the flasher never sent"},
      {"page_erased_by_a_write_cut_short",
       [](Facts& f) {
         f.verify = false;
         std::fill(f.mcu.whole.begin() + 0x0200, f.mcu.whole.begin() + 0x0280, 0xFF);
       },
       ""},
      {"changed_above_the_pages",
       [](Facts& f) {
         f.verify = false;
         holds(f, 0x3C10, 0x00);
       },
       "MCU 1: changed at 0x3c10, above the pages (0x00, was 0x10)"},
      {"verified_against_another_file", [](Facts& f) { f.expected[0x1000] ^= 0x01; },
       "MCU 1: differs from app.hex at 0x1000"},
      {"not_running_the_application", [](Facts& f) { f.mcu.runsApplication = false; },
       "MCU 1: verified, but not running the application"},
      // A faulty flash explains what the MCU holds, and --verify still holds it to the file.
      {"locked_application_section_without_verify",
       [](Facts& f) {
         f.verify = false;
         f.config.lockedApps = {1};
         f.mcu.whole = f.mcu.initial;
       },
       ""},
      {"locked_application_section_verified",
       [](Facts& f) {
         f.config.lockedApps = {1};
         f.mcu.whole = f.mcu.initial;
       },
       "MCU 1: differs from app.hex at 0x0000 (0xff, 0x01 expected) (its flash is faulty: "
       "--lock-app or --stuck)"},
      {"stuck_bit_the_file_has_at_one",
       [](Facts& f) {
         f.config.stuckBits = {{1, 0x0000, 0}};
       },  // 0x01 there
       ""},
      {"stuck_bit_the_file_has_at_zero",
       [](Facts& f) {
         f.config.stuckBits = {{1, 0x0001, 0}};  // 0x08 there, held as 0x09
         holds(f, 0x0001, 0x09);
       },
       "MCU 1: differs from app.hex at 0x0001 (0x09, 0x08 expected) (its flash is faulty"},
  };
}

class McuVerdict : public testing::TestWithParam<VerdictCase> {};

TEST_P(McuVerdict, FollowsFromThePlainFacts) {
  const VerdictCase& c = GetParam();
  Facts f = healthy();
  c.change(f);
  std::copy(f.mcu.whole.begin(), f.mcu.whole.begin() + f.mcu.flash.size(), f.mcu.flash.begin());
  McuReport report;
  const McuResult result =
      judgeMcu(f.mcu, f.config, f.carried, f.verify ? &f.expected : nullptr, "app.hex", report);
  judgeSimulator(f.simulator, report);
  if (c.failure.empty()) {
    EXPECT_TRUE(report.failures.empty()) << report.failures.front();
  } else {
    ASSERT_EQ(report.failures.size(), 1u);
    EXPECT_NE(report.failures.front().find(c.failure), std::string::npos)
        << report.failures.front();
  }
  EXPECT_EQ(report.timingVoid, c.timingVoid);
  // The verification's own word agrees with the failures.
  EXPECT_EQ(result.verified, c.failure.find(": differs") == std::string::npos &&
                                 c.failure.find("not running") == std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Facts, McuVerdict, testing::ValuesIn(verdictCases()), CaseName());

}  // namespace
