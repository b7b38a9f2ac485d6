// busflash-sim --firmware refuses what cannot be simulated faithfully, before any MCU runs:
// the model's reply faults, option values that do not fit the line, and firmware it cannot load
// or that would start elsewhere on the chip than in the simulation.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "case_name.h"
#include "run_command.h"
#include "temp_dir.h"

namespace {

const std::string kSim = BUSFLASH_SIM;
const std::string kBoot = BUSFLASH_FIRMWARE_DIR "/busflash-boot.elf";
constexpr int kUsageStatus = 2;

struct RefusalCase {
  std::string name;
  std::vector<std::string> args;  // before "-- true"
  std::string message;            // a part of what it says on standard error
};

void PrintTo(const RefusalCase& c, std::ostream* out) {
  *out << c.name;
}

class Refusals : public testing::TestWithParam<RefusalCase> {};

TEST_P(Refusals, EndWithTheUsageStatusAndSayWhy) {
  std::vector<std::string> argv{kSim};
  argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
  argv.insert(argv.end(), {"--", "true"});
  const CommandResult result = runCommand(argv, std::chrono::seconds(30));
  ASSERT_TRUE(result.exited()) << describe(result);
  EXPECT_EQ(result.exitCode, kUsageStatus) << describe(result);
  EXPECT_NE(result.err.find(GetParam().message), std::string::npos) << describe(result);
  EXPECT_EQ(result.out, "");  // simavr's own chatter stays off standard output
}

INSTANTIATE_TEST_SUITE_P(
    McuOptions, Refusals,
    testing::Values(
        RefusalCase{"model_fault", {"--firmware", kBoot, "--nak", "1:2"}, "answer for themselves"},
        RefusalCase{"indexes_for_other_devices",
                    {"--firmware", kBoot, "--devices", "2", "--indexes", "0,1,2"},
                    "--indexes names 3 devices, --devices 2"},
        RefusalCase{"corrupt_names_a_missing_device",
                    {"--firmware", kBoot, "--devices", "3", "--corrupt", "4:0"},
                    "--corrupt names device 4 of 3"},
        RefusalCase{"line_fault_names_a_missing_mcu",
                    {"--firmware", kBoot, "--devices", "2", "--drop", "3:0x0200:5"},
                    "a line fault names MCU 3 of 2"},
        RefusalCase{"damage_past_the_message",
                    {"--firmware", kBoot, "--damage", "1:count:1:0x00"},
                    "bad value for --damage"},
        RefusalCase{"insert_without_bytes",
                    {"--firmware", kBoot, "--insert", "1:entry:"},
                    "bad value for --insert"},
        RefusalCase{
            "line_fault_without_firmware", {"--damage", "1:0x0200:515:0x00"}, "need --firmware"},
        RefusalCase{"rs485_pin_outside_the_ports",
                    {"--firmware", kBoot, "--rs485-txen", "E9"},
                    "bad value for --rs485-txen"},
        RefusalCase{"firmware_missing",
                    {"--firmware", "/nonexistent/boot.elf"},
                    "cannot read the firmware"},
        RefusalCase{"unknown_mcu",
                    {"--firmware", kBoot, "--mcu", "atmega9999"},
                    "simavr knows no MCU atmega9999"}),
    CaseName());

// The bootloader's code at 0x3C00 with fuses for a 256-word boot section (BOOTSZ1:0 = 10): the
// chip would start at 0x3E00, in the middle of it.
TEST(FirmwareFuses, ABootSectionTheFusesDoNotStartIsRefused) {
  const TempDir temp;
  const std::string fuses = (temp.path() / "fuses.bin").string();
  const std::string elf = (temp.path() / "boot.elf").string();
  std::ofstream(fuses, std::ios::binary) << std::string("\xFF\xD4\xFC", 3);
  const CommandResult patched =
      runCommand({BUSFLASH_AVR_OBJCOPY, "--update-section", ".fuse=" + fuses, kBoot, elf},
                 std::chrono::seconds(30));
  ASSERT_EQ(patched.exitCode, 0) << describe(patched);
  const CommandResult result = runCommand({kSim, "--firmware", elf, "--devices", "1", "--", "true"},
                                          std::chrono::seconds(30));
  EXPECT_EQ(result.exitCode, kUsageStatus) << describe(result);
  EXPECT_NE(result.err.find("its fuses start the chip at 0x3e00 (extended fuse 0xfc), its code "
                            "starts at 0x3c00"),
            std::string::npos)
      << describe(result);
}

}  // namespace
