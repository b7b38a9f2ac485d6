// busflash-sim --firmware refuses what cannot be simulated faithfully, before any MCU runs:
// the model's reply faults, option values that do not fit the line, and firmware it cannot load
// or that would start elsewhere on the chip than in the simulation. What it accepts takes the
// line's bytes from the moment the terminal's name is out.

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "background.h"
#include "bus_wire.h"
#include "case_name.h"
#include "run_command.h"
#include "sim_summary.h"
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

// One refusal of each kind the parser makes (tests/sim/sim_options_test.cpp holds every case,
// in-process), and those of the firmware, which only loading it finds.
INSTANTIATE_TEST_SUITE_P(
    McuOptions, Refusals,
    testing::Values(
        RefusalCase{"model_fault", {"--firmware", kBoot, "--nak", "1:2"}, "answer for themselves"},
        RefusalCase{"indexes_for_other_devices",
                    {"--firmware", kBoot, "--devices", "2", "--indexes", "0,1,2"},
                    "--indexes names 3 devices, --devices 2"},
        RefusalCase{"index_past_a_byte",
                    {"--firmware", kBoot, "--devices", "1", "--indexes", "256"},
                    "bad value for --indexes"},
        RefusalCase{"line_fault_names_a_missing_mcu",
                    {"--firmware", kBoot, "--devices", "2", "--drop", "3:0x0200:5"},
                    "a line fault names MCU 3 of 2"},
        RefusalCase{"firmware_missing",
                    {"--firmware", "/nonexistent/boot.elf"},
                    "cannot read the firmware"},
        RefusalCase{
            "unknown_mcu", {"--firmware", kBoot, "--mcu", "atmega9999"}, "knows no MCU atmega9999"},
        // Built for a larger chip: its boot section lies beyond this one's flash.
        RefusalCase{
            "firmware_of_a_larger_chip",
            {"--firmware", kBoot1284, "--mcu", "atmega168pa"},
            "atmega168pa: the firmware's code from 0x1f800 on lies beyond its 0x4000 bytes"},
        // The ATmega328P's fuses read on an ATmega644P: its high fuse asks for a 2 KiB boot
        // section, which would start the chip at 0xf800.
        RefusalCase{"firmware_of_another_chip",
                    {"--firmware", kBoot328, "--mcu", "atmega644p"},
                    "its fuses start the chip at 0xf000 (high fuse 0xd2), its code starts at "
                    "0x7800"}),
    CaseName());

struct FirmwareFileCase {
  std::string name;
  // Makes the file to pass as --firmware in folder, and returns its path.
  std::function<std::string(const std::filesystem::path& folder)> make;
  std::string message;
};

void PrintTo(const FirmwareFileCase& c, std::ostream* out) {
  *out << c.name;
}

// The first size bytes of our bootloader's ELF, or half of it when size is 0.
std::string cutBootloader(const std::filesystem::path& folder, std::size_t size) {
  std::ifstream in(kBoot, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  bytes.resize(size == 0 ? bytes.size() / 2 : size);
  const std::string path = (folder / "cut.elf").string();
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

// A file of these Intel HEX lines in folder.
std::string hexFile(const std::filesystem::path& folder, const std::string& lines) {
  const std::string path = (folder / "boot.hex").string();
  std::ofstream(path) << lines;
  return path;
}

class FirmwareFiles : public testing::TestWithParam<FirmwareFileCase> {};

// simavr's reader trusts its file: another machine's ELF crashed it, and a file that is no ELF
// or is cut short ran a blank chip as if all were well. Intel HEX is read whole, or refused.
TEST_P(FirmwareFiles, AreRefusedUnlessWholeFirmwareForTheAvr) {
  const TempDir temp;
  const std::string firmware = GetParam().make(temp.path());
  const CommandResult result = runCommand(
      {kSim, "--firmware", firmware, "--devices", "1", "--", "true"}, std::chrono::seconds(30));
  ASSERT_TRUE(result.exited()) << describe(result);
  EXPECT_EQ(result.exitCode, kUsageStatus) << describe(result);
  EXPECT_NE(result.err.find(GetParam().message), std::string::npos) << describe(result);
}

INSTANTIATE_TEST_SUITE_P(
    McuOptions, FirmwareFiles,
    testing::Values(
        FirmwareFileCase{"another_machines_elf", [](const auto&) { return std::string("/bin/ls"); },
                         "/bin/ls is an ELF file for another machine"},
        FirmwareFileCase{"text", [](const auto&) { return std::string("/etc/passwd"); },
                         "/etc/passwd is not an ELF file"},
        FirmwareFileCase{"folder", [](const auto& folder) { return folder.string(); },
                         "is not a file"},
        FirmwareFileCase{"elf_header_only",
                         [](const auto& folder) { return cutBootloader(folder, 52); },
                         "cut.elf is cut short"},
        FirmwareFileCase{"half_an_elf", [](const auto& folder) { return cutBootloader(folder, 0); },
                         "cut.elf is cut short"},
        FirmwareFileCase{
            "hex_with_a_bad_checksum",
            [](const auto& folder) { return hexFile(folder, ":02780000FFCFB9\n:00000001FF\n"); },
            "cannot read the firmware"},
        // EEPROM where the AVR toolchain puts it in a HEX file, at 0x810000.
        FirmwareFileCase{"hex_beyond_the_flash",
                         [](const auto& folder) {
                           return hexFile(folder,
                                          ":02780000FFCFB8\n:02000004008179\n"
                                          ":0100000001FE\n:00000001FF\n");
                         },
                         "sets 0x810000, beyond the AVR's program space"}),
    CaseName());

// A path is bytes, not always UTF-8; the summary names the firmware and must parse all the same.
TEST(McuSummary, ParsesWhateverBytesTheFirmwarePathHolds) {
  const TempDir temp;
  const std::filesystem::path firmware = temp.path() / "boot\xff.elf";
  std::filesystem::copy_file(kBoot, firmware);
  const std::string summary = (temp.path() / "summary.json").string();
  const CommandResult result = runCommand(
      {kSim, "--firmware", firmware.string(), "--devices", "1", "--summary", summary, "--", "true"},
      std::chrono::seconds(30));
  ASSERT_EQ(result.exitCode, 0) << describe(result);
  const SimSummary seen = SimSummary::read(summary);
  ASSERT_TRUE(seen.value.is_object()) << seen.json;
  EXPECT_NE(seen.value["mcus"]["firmware"].get<std::string>().find("boot\uFFFD.elf"),
            std::string::npos)
      << seen.json;
}

struct ServingCase {
  std::string name;
  std::vector<std::string> args;
};

void PrintTo(const ServingCase& c, std::ostream* out) {
  *out << c.name;
}

class ServingWithoutACommand : public testing::TestWithParam<ServingCase> {};

// Once the terminal's name is printed, the devices take bytes: an entry sequence sent at once
// is answered.
TEST_P(ServingWithoutACommand, TakesBytesAsSoonAsTheNameIsOut) {
  std::vector<std::string> argv{kSim, "--devices", "1"};
  argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
  Background sim(argv);
  const std::string port = sim.readLine(std::chrono::seconds(10));
  ASSERT_FALSE(port.empty());
  const int fd = ::open(port.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(fd, 0) << port;
  termios raw{};
  ::tcgetattr(fd, &raw);
  ::cfmakeraw(&raw);
  ::tcsetattr(fd, TCSANOW, &raw);
  const std::uint8_t entry[] = {BUSFLASH_ENTRY_SEQUENCE};
  ASSERT_EQ(::write(fd, entry, sizeof entry), static_cast<ssize_t>(sizeof entry));
  std::string reply;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  while (reply.empty() && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    char byte = 0;
    if (::poll(&p, 1, 50) > 0 && ::read(fd, &byte, 1) == 1)
      reply += byte;
  }
  ::close(fd);
  EXPECT_EQ(reply, "o");
}

INSTANTIATE_TEST_SUITE_P(McuOptions, ServingWithoutACommand,
                         testing::Values(ServingCase{"protocol_model", {}},
                                         ServingCase{"mcu", {"--firmware", kBoot}}),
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
