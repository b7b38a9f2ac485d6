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
const std::string kBoot328 = BUSFLASH_FIRMWARE_DIR "/busflash-boot-atmega328p.elf";
const std::string kBoot1284 = BUSFLASH_FIRMWARE_DIR "/busflash-boot-atmega1284p.elf";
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
        RefusalCase{"rs485_pin_outside_the_ports",
                    {"--firmware", kBoot, "--rs485-txen", "E9"},
                    "bad value for --rs485-txen"},
        RefusalCase{"firmware_missing",
                    {"--firmware", "/nonexistent/boot.elf"},
                    "cannot read the firmware"},
        RefusalCase{
            "unknown_mcu", {"--firmware", kBoot, "--mcu", "atmega9999"}, "knows no MCU atmega9999"},
        RefusalCase{"unknown_mcu_in_a_list",
                    {"--firmware", kBoot, "--devices", "2", "--mcu", "atmega328p,atmega9999"},
                    "knows no MCU atmega9999"},
        RefusalCase{"mcus_for_other_devices",
                    {"--firmware", kBoot, "--devices", "3", "--mcu", "atmega168pa,atmega328p"},
                    "--mcu names 2 MCUs, --devices 3"},
        RefusalCase{"firmware_files_for_other_devices",
                    {"--firmware", kBoot + "," + kBoot328, "--devices", "3"},
                    "--firmware names 2 files, --devices 3"},
        // Built for a larger chip: its boot section lies beyond this one's flash.
        RefusalCase{
            "firmware_of_a_larger_chip",
            {"--firmware", kBoot1284, "--mcu", "atmega168pa"},
            "atmega168pa: the firmware's code from 0x1fc00 on lies beyond its 0x4000 bytes"},
        // The ATmega328P's fuses read on an ATmega644P: its high fuse asks for a 2 KiB boot
        // section, which would start the chip at 0xf800.
        RefusalCase{"firmware_of_another_chip",
                    {"--firmware", kBoot328, "--mcu", "atmega644p"},
                    "its fuses start the chip at 0xf800 (high fuse 0xd4), its code starts at "
                    "0x7c00"}),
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
