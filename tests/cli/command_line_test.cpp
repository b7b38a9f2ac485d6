// The built busflash binary, run as a subprocess: usage, options, and failures before the
// serial port is used.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "case_name.h"
#include "entry_bytes.h"
#include "run_command.h"
#include "temp_dir.h"
#include "text.h"
#include "wire_bytes.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string kBinary = BUSFLASH_BINARY;
constexpr std::chrono::seconds kLimit{30};

CommandResult busflash(std::vector<std::string> args) {
  args.insert(args.begin(), kBinary);
  return runCommand(args, kLimit);
}

std::string usage(const std::string& program) {
  return "usage: " + program + " <port> <hex-filename>\n";
}

std::string noSuchPort(const std::string& port) {
  return "busflash: " + port + ": no such serial port (busflash --list shows the ports)\n";
}

enum class Shows { kUsage, kHelp, kVersion };

struct ArgumentCase {
  std::string name;
  std::vector<std::string> args;  // after the program name
  Shows shows;
  int status;
};

void PrintTo(const ArgumentCase& c, std::ostream* out) {
  *out << c.name;
}

class Arguments : public testing::TestWithParam<ArgumentCase> {};

TEST_P(Arguments, PrintOneLineAndSetTheStatus) {
  const ArgumentCase& c = GetParam();
  const CommandResult result = busflash(c.args);
  ASSERT_TRUE(result.exited()) << describe(result);
  switch (c.shows) {
    case Shows::kUsage:
      EXPECT_EQ(result.out, usage(kBinary));
      break;
    case Shows::kVersion:
      EXPECT_EQ(result.out, "busflash " BUSFLASH_VERSION "\n");
      break;
    case Shows::kHelp:
      // The usage with options, every option, the statuses in brief, and where the manual is.
      EXPECT_EQ(result.out.rfind("usage: " + kBinary + " [options] <port> <hex-filename>\n", 0), 0u)
          << result.out;
      for (const char* part :
           {"--expect N", "--entry-sequence B1,B2,B3,B4", "--fast", "--report FILE", "--strict",
            "--list", "--version", "  -7 ", "  -8 ", "65 to 128", "man busflash"})
        EXPECT_NE(result.out.find(part), std::string::npos) << part;
      break;
  }
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exitCode, c.status);
}

// A wrong argument count ends with 2, so no calling script mistakes it for programmed devices.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, Arguments,
    testing::Values(
        ArgumentCase{"none", {}, Shows::kUsage, 2},
        ArgumentCase{"one", {"/dev/ttyUSB0"}, Shows::kUsage, 2},
        ArgumentCase{"three", {"/dev/ttyUSB0", "image.hex", "extra"}, Shows::kUsage, 2},
        ArgumentCase{
            "options_but_one_argument", {"--expect", "3", "/dev/ttyUSB0"}, Shows::kUsage, 2},
        ArgumentCase{
            "options_after_one_argument", {"/dev/ttyUSB0", "--expect", "3"}, Shows::kUsage, 2},
        // After "--" even a name that starts with a dash is an argument.
        ArgumentCase{"three_after_the_end_of_options",
                     {"--", "/dev/ttyUSB0", "image.hex", "--expect"},
                     Shows::kUsage,
                     2},
        ArgumentCase{"help_long", {"--help"}, Shows::kHelp, 0},
        ArgumentCase{"help_short", {"-h"}, Shows::kHelp, 0},
        ArgumentCase{
            "help_after_the_arguments", {"/dev/ttyUSB0", "image.hex", "--help"}, Shows::kHelp, 0},
        ArgumentCase{"version", {"--version"}, Shows::kVersion, 0},
        ArgumentCase{
            "version_after_an_option", {"--expect", "3", "--version"}, Shows::kVersion, 0}),
    CaseName());

struct OptionCase {
  std::string name;
  std::vector<std::string> options;  // before a port that does not exist and a HEX file
  int status;                        // 2: a usage error, before anything is read or opened
  std::string err;                   // what standard error says
};

void PrintTo(const OptionCase& c, std::ostream* out) {
  *out << c.name;
}

class Options : public testing::TestWithParam<OptionCase> {};

// A wrong option is a usage error, said on standard error, before the HEX file is read or the
// port touched; a right one lets the run go on to the port, which here does not exist (-1).
TEST_P(Options, AreCheckedBeforeTheRunStarts) {
  const OptionCase& c = GetParam();
  TempDir dir;
  const std::string hex = dir.write("image.hex", ":0100000041BE\n:00000001FF\n");
  const std::string port = (dir.path() / "no-such-port").string();
  std::vector<std::string> args;
  for (const std::string& option : c.options)
    args.push_back(replaceAll(option, "{dir}", dir.path().string()));
  args.push_back(port);
  args.push_back(hex);
  const CommandResult result = busflash(args);
  ASSERT_TRUE(result.exited()) << describe(result);
  EXPECT_EQ(result.exitCode, c.status & 0xFF);
  if (c.status == 2) {
    EXPECT_EQ(result.err, replaceAll(c.err, "{dir}", dir.path().string()));
    EXPECT_EQ(result.out, "");
  } else {
    EXPECT_EQ(result.err, noSuchPort(port));
    EXPECT_EQ(result.out,
              "1: " + port + " | " + hex + "\nError while opening port. Permission problem ?\n");
  }
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, Options,
    testing::Values(
        OptionCase{"expect", {"--expect", "8"}, -1, ""},
        OptionCase{"expect_joined", {"--expect=64"}, -1, ""},
        OptionCase{"expect_zero",
                   {"--expect", "0"},
                   2,
                   "busflash: --expect takes a number of devices from 1 to 64, not \"0\"\n"},
        OptionCase{"expect_65",
                   {"--expect=65"},
                   2,
                   "busflash: --expect takes a number of devices from 1 to 64, not \"65\"\n"},
        OptionCase{"expect_not_a_number",
                   {"--expect", "8x"},
                   2,
                   "busflash: --expect takes a number of devices from 1 to 64, not \"8x\"\n"},
        OptionCase{"entry_sequence", {"--entry-sequence", "12,34,56,78"}, -1, ""},
        OptionCase{"entry_sequence_0x", {"--entry-sequence=0x1b,0x42,0x46,0x4c"}, -1, ""},
        OptionCase{"entry_sequence_three_bytes",
                   {"--entry-sequence", "1B,42,46"},
                   2,
                   "busflash: --entry-sequence takes four bytes in hex apart by commas, as "
                   "1B,42,46,4C, not \"1B,42,46\"\n"},
        OptionCase{"entry_sequence_five_bytes",
                   {"--entry-sequence", "1B,42,46,4C,55"},
                   2,
                   "busflash: --entry-sequence takes four bytes in hex apart by commas, as "
                   "1B,42,46,4C, not \"1B,42,46,4C,55\"\n"},
        OptionCase{"entry_sequence_not_hex",
                   {"--entry-sequence", "1B,42,G6,4C"},
                   2,
                   "busflash: --entry-sequence takes four bytes in hex apart by commas, as "
                   "1B,42,46,4C, not \"1B,42,G6,4C\"\n"},
        OptionCase{"entry_sequence_mixed_forms", {"--entry-sequence=0X1b,42,0x4,c"}, -1, ""},
        OptionCase{"entry_sequence_three_digits",
                   {"--entry-sequence", "1B,042,46,4C"},
                   2,
                   "busflash: --entry-sequence takes four bytes in hex apart by commas, as "
                   "1B,42,46,4C, not \"1B,042,46,4C\"\n"},
        OptionCase{"entry_sequence_bare_0x",
                   {"--entry-sequence", "0x,42,46,4C"},
                   2,
                   "busflash: --entry-sequence takes four bytes in hex apart by commas, as "
                   "1B,42,46,4C, not \"0x,42,46,4C\"\n"},
        OptionCase{"entry_sequence_trailing_comma",
                   {"--entry-sequence", "1B,42,46,4C,"},
                   2,
                   "busflash: --entry-sequence takes four bytes in hex apart by commas, as "
                   "1B,42,46,4C, not \"1B,42,46,4C,\"\n"},
        OptionCase{"entry_sequence_space",
                   {"--entry-sequence", "1B, 42,46,4C"},
                   2,
                   "busflash: --entry-sequence takes four bytes in hex apart by commas, as "
                   "1B,42,46,4C, not \"1B, 42,46,4C\"\n"},
        OptionCase{"entry_sequence_count_request",
                   {"--entry-sequence", "1B,6E,46,4C"},
                   2,
                   "busflash: --entry-sequence: 0x6E is the count request, which no entry "
                   "sequence may hold\n"},
        // The bootloader takes it for another device's answer: such a sequence is entered
        // only right after a reset.
        OptionCase{"entry_sequence_acknowledgement",
                   {"--entry-sequence", "1B,42,46,6F"},
                   2,
                   "busflash: --entry-sequence: 0x6F is the acknowledgement, which no entry "
                   "sequence may hold\n"},
        OptionCase{"entry_sequence_census_request",
                   {"--entry-sequence", "1B,42,63,4C"},
                   2,
                   "busflash: --entry-sequence: 0x63 is the census request, which no entry "
                   "sequence may hold\n"},
        OptionCase{"entry_sequence_last_census_request",
                   {"--entry-sequence", "1B,42,46,6C"},
                   2,
                   "busflash: --entry-sequence: 0x6C is the last census request, which no entry "
                   "sequence may hold\n"},
        OptionCase{"entry_sequence_reset_byte",
                   {"--entry-sequence", "F8,42,46,4C"},
                   2,
                   "busflash: --entry-sequence: 0xF8 is the reset byte, which no entry sequence "
                   "may hold\n"},
        OptionCase{"fast_with_expect", {"--expect", "3", "--fast"}, -1, ""},
        OptionCase{"fast_alone",
                   {"--fast"},
                   2,
                   "busflash: --fast needs --expect N: a window can only end early on answers "
                   "it expects\n"},
        OptionCase{"fast_with_a_value", {"--fast=yes"}, 2, "busflash: --fast takes no value\n"},
        OptionCase{"census", {"--census"}, -1, ""},
        OptionCase{"census_with_fast", {"--expect", "2", "--fast", "--census"}, -1, ""},
        OptionCase{
            "census_with_a_value", {"--census=yes"}, 2, "busflash: --census takes no value\n"},
        OptionCase{"report", {"--report", "{dir}/runs.jsonl"}, -1, ""},
        OptionCase{"strict", {"--strict"}, -1, ""},
        OptionCase{
            "strict_with_a_value", {"--strict=yes"}, 2, "busflash: --strict takes no value\n"},
        OptionCase{"report_cannot_be_opened",
                   {"--report", "{dir}/no/such/folder.jsonl"},
                   2,
                   "busflash: cannot open the report {dir}/no/such/folder.jsonl: No such file "
                   "or directory\n"},
        OptionCase{"unknown",
                   {"--expected", "3"},
                   2,
                   "busflash: unknown option --expected (see --help)\n"},
        OptionCase{"unknown_single_dash", {"-v"}, 2, "busflash: unknown option -v (see --help)\n"},
        OptionCase{"unknown_after_a_known_one",
                   {"--strict", "-x"},
                   2,
                   "busflash: unknown option -x (see --help)\n"},
        OptionCase{"list_with_arguments",
                   {"--list"},
                   2,
                   "busflash: --list takes no port, file or other option\n"}),
    CaseName());

struct PlacementCase {
  std::string name;
  std::vector<std::string> args;  // {port}: no such port; {hex}: a HEX file; {report}: a new file
  int status;                     // -1: the run went on to the port; 2: a usage error
  std::string err;                // for a usage error
};

void PrintTo(const PlacementCase& c, std::ostream* out) {
  *out << c.name;
}

class Placement : public testing::TestWithParam<PlacementCase> {};

// As GNU tools take them: options before, between or after the two arguments, "--" ending them.
// An option after the arguments is read as if it came first; a wrong one is still refused before
// the HEX file is read.
TEST_P(Placement, OptionsAreReadWhereverTheyStand) {
  const PlacementCase& c = GetParam();
  TempDir dir;
  const std::string hex = dir.write("image.hex", ":0100000041BE\n:00000001FF\n");
  const std::string port = (dir.path() / "no-such-port").string();
  const std::string report = (dir.path() / "runs.jsonl").string();
  std::vector<std::string> args;
  for (const std::string& arg : c.args)
    args.push_back(
        replaceAll(replaceAll(replaceAll(arg, "{port}", port), "{hex}", hex), "{report}", report));
  const CommandResult result = busflash(args);
  ASSERT_TRUE(result.exited()) << describe(result);
  EXPECT_EQ(result.exitCode, c.status & 0xFF);
  if (c.status == 2) {
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err);
    return;
  }
  EXPECT_EQ(result.out,
            "1: " + port + " | " + hex + "\nError while opening port. Permission problem ?\n");
  EXPECT_EQ(result.err, noSuchPort(port));
  // Where --report stands, the run is reported all the same.
  const bool reported = std::find(c.args.begin(), c.args.end(), "--report") != c.args.end();
  EXPECT_EQ(std::filesystem::exists(report), reported);
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, Placement,
    testing::Values(
        PlacementCase{"options_after_the_arguments", {"{port}", "{hex}", "--expect", "3"}, -1, ""},
        PlacementCase{
            "options_between_the_arguments", {"{port}", "--strict", "{hex}", "--expect=3"}, -1, ""},
        PlacementCase{
            "report_after_the_arguments", {"{port}", "{hex}", "--report", "{report}"}, -1, ""},
        PlacementCase{"end_of_options_before_the_arguments", {"--", "{port}", "{hex}"}, -1, ""},
        PlacementCase{"end_of_options_between_the_arguments",
                      {"--expect", "3", "{port}", "--", "{hex}"},
                      -1,
                      ""},
        PlacementCase{"wrong_value_after_the_arguments",
                      {"{port}", "{hex}", "--expect", "0"},
                      2,
                      "busflash: --expect takes a number of devices from 1 to 64, not \"0\"\n"},
        PlacementCase{"value_missing_at_the_end",
                      {"{port}", "{hex}", "--expect"},
                      2,
                      "busflash: --expect needs a value\n"},
        PlacementCase{"fast_before_expect", {"--fast", "{port}", "{hex}", "--expect", "3"}, -1, ""},
        PlacementCase{"single_dash_after_the_arguments",
                      {"{port}", "{hex}", "-x"},
                      2,
                      "busflash: unknown option -x (see --help)\n"}),
    CaseName());

// --help shows the build's entry bytes in the form --entry-sequence takes.
TEST(Help, ShowsTheBuildsEntryBytesAsTheOptionTakesThem) {
  constexpr std::uint8_t kBuildEntry[kEntryByteCount] = {BUSFLASH_ENTRY_SEQUENCE};
  char entry[kEntryTextSize];
  formatEntryBytes(kBuildEntry, entry);
  const CommandResult help = busflash({"--help"});
  // The help wraps its lines; the bytes are one word.
  EXPECT_NE(help.out.find(std::string(entry) + ")"), std::string::npos) << help.out;
  TempDir dir;
  const std::string hex = dir.write("image.hex", ":0100000041BE\n:00000001FF\n");
  const CommandResult run =
      busflash({"--entry-sequence", entry, (dir.path() / "no-such-port").string(), hex});
  EXPECT_EQ(run.err, noSuchPort((dir.path() / "no-such-port").string()));
  EXPECT_EQ(run.exitCode, 255);  // accepted: the run went on to the missing port
}

// --help names the bytes no entry sequence may hold, from the line's table, lowest first.
TEST(Help, NamesEveryByteNoEntrySequenceMayHold) {
  std::vector<int> bytes;
  for (const LineByte& row : kLineBytes)
    bytes.push_back(row.byte);
  std::sort(bytes.begin(), bytes.end());
  std::string listed;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%02X", bytes[i]);
    listed += (i == 0 ? "" : i + 1 == bytes.size() ? " or " : ", ") + std::string(hex);
  }
  // The help wraps its lines: one space for each run of white space.
  std::string help;
  for (const char c : busflash({"--help"}).out)
    if (!std::isspace(static_cast<unsigned char>(c)) || (!help.empty() && help.back() != ' '))
      help += std::isspace(static_cast<unsigned char>(c)) ? ' ' : c;
  EXPECT_NE(help.find("none may be " + listed), std::string::npos) << help;
}

std::string readFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Every option --help lists is in the man page, the manual and the bash completion.
TEST(Help, EveryOptionIsDocumented) {
  const std::string help = busflash({"--help"}).out;
  const std::string root = BUSFLASH_SOURCE_DIR;
  // roff writes a dash as "\-".
  const std::string manPage = replaceAll(readFile(root + "/docs/busflash.1"), "\\-", "-");
  const std::string manual = readFile(root + "/docs/usage.md");
  const std::string completion = readFile(root + "/docs/busflash.bash-completion");
  ASSERT_FALSE(manPage.empty() || manual.empty() || completion.empty());
  std::vector<std::string> options;
  std::istringstream lines(help.substr(0, help.find("\nExit status:")));
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("  -"))
      continue;
    for (std::size_t at = line.find('-'); at != std::string::npos && at < 32;
         at = line.find('-', at + 1)) {
      const std::size_t end = line.find_first_of(" ,=", at);
      options.push_back(line.substr(at, end - at));
      at = end == std::string::npos ? line.size() : end;
    }
  }
  ASSERT_NE(std::find(options.begin(), options.end(), "--expect"), options.end()) << help;
  for (const std::string& option : options) {
    SCOPED_TRACE(option);
    EXPECT_NE(manPage.find(option), std::string::npos);
    EXPECT_NE(manual.find("`" + option), std::string::npos);
    if (option.starts_with("--")) {
      EXPECT_NE(completion.find(option), std::string::npos);
    }
  }
}

TEST(Usage, NamesTheProgramExactlyAsInvoked) {
  CommandOptions options;
  options.timeout = kLimit;
  options.program = kBinary;
  const CommandResult result = runCommand({"./some where/flash-it"}, options);
  ASSERT_TRUE(result.exited()) << describe(result);
  EXPECT_EQ(result.out, usage("./some where/flash-it"));
  EXPECT_EQ(result.exitCode, 2);
}

// Runs the binary as the unprivileged user nobody, where this test may change to it: a test run
// as root passes every permission check.
std::optional<CommandResult> busflashAsNobody(const std::vector<std::string>& args) {
  if (::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) != 0)
    return std::nullopt;
  std::vector<std::string> command = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                      "--clear-groups", kBinary};
  command.insert(command.end(), args.begin(), args.end());
  return runCommand(command, kLimit);
}

// The HEX file is read before the port is touched: a port that does not exist is never
// reached when the file cannot be read. A path that does not exist, a directory (which opens,
// then fails to read) and a terminal (the arguments swapped: it would be read as if it were the
// file, waiting for ever on an idle line) end the run the same way, at once. Standard error says
// why, and names arguments that came the wrong way round.
TEST(HexFile, UnreadableFileEndsTheRunWithStatus1) {
  TempDir dir;
  int master = -1;
  int slave = -1;
  char terminal[256] = {};
  ASSERT_EQ(::openpty(&master, &slave, terminal, nullptr, nullptr), 0);
  ::close(slave);
  const std::string port = (dir.path() / "no-such-port").string();
  const std::string missing = (dir.path() / "missing.hex").string();
  const std::string hex = dir.write("fw.hex", ":0100000041BE\n:00000001FF\n");
  struct Case {
    std::string port;
    std::string hex;
    std::string err;
  };
  const Case cases[] = {
      {port, missing, "busflash: " + missing + ": no such file\n"},
      {port, dir.path().string(),
       "busflash: " + dir.path().string() + ": is a directory, not a HEX file\n"},
      {port, terminal, "busflash: " + std::string(terminal) + ": is a device, not a HEX file\n"},
      {hex, terminal,
       "busflash: " + std::string(terminal) +
           ": is a device, not a HEX file\nbusflash: the "
           "arguments look swapped: " +
           hex + " is a HEX file; the port comes first (busflash <port> <hex-filename>)\n"},
      {hex, missing,
       "busflash: " + missing + ": no such file\nbusflash: the arguments look swapped: " + hex +
           " is a HEX file; the port comes first (busflash <port> <hex-filename>)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port + " " + c.hex);
    const CommandResult result = busflash({c.port, c.hex});
    ASSERT_TRUE(result.exited()) << describe(result);
    EXPECT_EQ(result.out, "1: " + c.port + " | " + c.hex + "\nCould not read hex-file.\n");
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.exitCode, 1);
  }
  ::close(master);
}

// A HEX file the user may not read says so; root reads it whatever its mode.
TEST(HexFile, UnreadableForThisUserSaysPermissionDenied) {
  TempDir dir;
  std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
  const std::string hex = dir.write("fw.hex", ":0100000041BE\n:00000001FF\n");
  std::filesystem::permissions(hex, std::filesystem::perms::none);
  const std::string port = (dir.path() / "no-such-port").string();
  std::optional<CommandResult> result = busflashAsNobody({port, hex});
  if (!result && ::geteuid() == 0)
    GTEST_SKIP() << "run as root, and setpriv cannot run it as another user";
  if (!result)
    result = busflash({port, hex});
  ASSERT_TRUE(result->exited()) << describe(*result);
  EXPECT_EQ(result->out, "1: " + port + " | " + hex + "\nCould not read hex-file.\n");
  EXPECT_EQ(result->err, "busflash: " + hex + ": permission denied\n");
  EXPECT_EQ(result->exitCode, 1);
}

TEST(HexFile, InvalidLinesAreReportedThenThePortIsOpened) {
  TempDir dir;
  const std::string hex = dir.write("image.hex", "not a record\n:0100000041BE\n:00000001FF\n");
  const std::string port = (dir.path() / "no-such-port").string();
  const CommandResult result = busflash({port, hex});
  ASSERT_TRUE(result.exited()) << describe(result);
  EXPECT_EQ(result.out, "1: " + port + " | " + hex +
                            "\nInvalid line in hexfile: not a record\n\n"
                            "Error while opening port. Permission problem ?\n");
  EXPECT_EQ(result.exitCode, 255);  // -1, no such port, as a POSIX shell sees it
}

// A file from which nothing is sent still flashes the erased image; standard error says so,
// naming the file as given and where its data lies, and standard output and the status stay as
// they were.
TEST(HexFile, FileWithoutDataForTheImageIsNamedOnStandardError) {
  TempDir dir;
  const std::string port = (dir.path() / "no-such-port").string();
  const std::string hex = (dir.path() / "fw.hex").string();
  const std::string note =
      "busflash: " + hex + ": holds no data for the image: every page is erased";
  const std::string refuses = " (--strict refuses such a file)\n";
  struct Case {
    std::string contents;
    std::string err;
  };
  const Case cases[] = {
      {"", note + refuses},
      {std::string("\x7f\x45LF\n"),
       "busflash: " + hex +
           ": is an ELF file, not Intel HEX: every page is erased (make one with avr-objcopy -O "
           "ihex -R .eeprom app.elf app.hex; --strict refuses such a file)\n"},
      {":02000004008179\n:03000000E2D9FF43\n:00000001FF\n",
       note + "; its data lies at 0x810000-0x810002" + refuses + "busflash: " + hex +
           ": 3 bytes of AVR EEPROM at 0x810000-0x810002 are not sent: the devices keep their "
           "EEPROM (first at line 2)\n"},
  };
  for (const Case& c : cases) {
    dir.write("fw.hex", c.contents);
    SCOPED_TRACE(c.contents);
    const CommandResult result = busflash({port, hex});
    ASSERT_TRUE(result.exited()) << describe(result);
    EXPECT_EQ(result.err, c.err + noSuchPort(port));
    EXPECT_EQ(result.out.rfind("1: " + port + " | " + hex + "\n", 0), 0u);
    EXPECT_TRUE(result.out.ends_with("\nError while opening port. Permission problem ?\n"));
    EXPECT_EQ(result.exitCode, 255);
  }
  dir.write("fw.hex", ":01000000FF00\n:00000001FF\n");
  EXPECT_EQ(busflash({port, hex}).err, noSuchPort(port));  // an erased byte is data all the same
}

struct PortCase {
  std::string name;
  std::string port;  // {dir}: a folder of the test
  int status;        // as a POSIX shell shows it
  std::string err;   // after "busflash: " and the port
};

void PrintTo(const PortCase& c, std::ostream* out) {
  *out << c.name;
}

class PortReasons : public testing::TestWithParam<PortCase> {};

// Every port that cannot be opened prints the one line on standard output, keeps its status,
// and says why on standard error.
TEST_P(PortReasons, AreToldOnStandardError) {
  const PortCase& c = GetParam();
  TempDir dir;
  const std::string hex = dir.write("image.hex", ":0100000041BE\n:00000001FF\n");
  dir.write("notes.txt", "not a port\n");
  const std::string port = replaceAll(c.port, "{dir}", dir.path().string());
  const CommandResult result = busflash({port, hex});
  ASSERT_TRUE(result.exited()) << describe(result);
  EXPECT_EQ(result.out,
            "1: " + port + " | " + hex + "\nError while opening port. Permission problem ?\n");
  EXPECT_EQ(result.err, "busflash: " + port + ": " + c.err + "\n");
  EXPECT_EQ(result.exitCode, c.status);
}

INSTANTIATE_TEST_SUITE_P(
    Ports, PortReasons,
    testing::Values(PortCase{"missing", "{dir}/no-such-port", 255,
                             "no such serial port (busflash --list shows the ports)"},
                    PortCase{"directory", "{dir}", 254, "is a directory, not a serial port"},
                    PortCase{"null_device", "/dev/null", 253,
                             "is not a serial port (a device that is not a terminal)"},
                    PortCase{"regular_file", "{dir}/notes.txt", 253,
                             "is not a serial port (a regular file)"}),
    CaseName());

// A device node with no driver behind it, as a node left by an unplugged adapter: made with
// mknod, where the test may.
TEST(Port, NodeWithoutADriverSaysSo) {
  TempDir dir;
  const std::string hex = dir.write("image.hex", ":0100000041BE\n:00000001FF\n");
  const std::string node = (dir.path() / "ttyGONE0").string();
  // Major 240 is for local and experimental use: no driver of a stock kernel has it.
  if (::mknod(node.c_str(), S_IFCHR | 0600, makedev(240, 0)) != 0)
    GTEST_SKIP() << "mknod is not allowed here: " << std::strerror(errno);
  const int fd = ::open(node.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  const int error = errno;
  if (fd >= 0)
    ::close(fd);
  if (fd >= 0 || (error != ENXIO && error != ENODEV))  // a folder mounted nodev, say
    GTEST_SKIP() << "the node does not open as one without a driver: " << std::strerror(error);
  const CommandResult result = busflash({node, hex});
  ASSERT_TRUE(result.exited()) << describe(result);
  EXPECT_EQ(result.err, "busflash: " + node +
                            ": no device answers at this node (no driver for it, or its adapter "
                            "is gone)\n");
  EXPECT_EQ(result.exitCode, 254);
}

// A terminal this user may not open: the group it belongs to and how to join it, or the mode
// that keeps every group out. The user's own terminal with no rights for its owner, where the
// test runs as that user; where it runs as root, a terminal handed to root and a group, for the
// user nobody.
TEST(Port, PermissionDeniedNamesTheGroupAndTheRemedy) {
  TempDir dir;
  std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
  const std::string hex = dir.write("image.hex", ":0100000041BE\n:00000001FF\n");
  std::filesystem::permissions(hex, std::filesystem::perms::owner_read |
                                        std::filesystem::perms::group_read |
                                        std::filesystem::perms::others_read);
  int master = -1;
  int slave = -1;
  char terminal[256] = {};
  ASSERT_EQ(::openpty(&master, &slave, terminal, nullptr, nullptr), 0);
  ::close(slave);
  const std::string port = terminal;
  const std::string denied = "busflash: " + port + ": permission denied: ";
  struct Case {
    const char* group;  // nullptr: leave the terminal to this user
    mode_t mode;
    std::string err;
  };
  std::vector<Case> cases;
  if (::geteuid() != 0) {
    cases.push_back({nullptr, 0,
                     denied +
                         "its mode 0000 does not let its owner, this user, read "
                         "and write it (chmod u+rw " +
                         port + ")\n"});
  } else {
    cases.push_back({"dialout", 0660,
                     denied + "it belongs to group dialout (sudo usermod -aG "
                              "dialout $USER, then log in again)\n"});
    cases.push_back({"dialout", 0,
                     denied + "its mode 0000 does not let group dialout read and "
                              "write it (a udev rule can set its group and mode, "
                              "see man busflash)\n"});
    cases.push_back({"root", 0660,
                     denied + "it belongs to group root (a udev rule can give it to "
                              "group dialout, see man busflash)\n"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    if (c.group != nullptr) {
      const group* owner = ::getgrnam(c.group);
      if (owner == nullptr)
        GTEST_SKIP() << "this system has no group " << c.group;
      ASSERT_EQ(::chown(terminal, 0, owner->gr_gid), 0) << std::strerror(errno);
    }
    ASSERT_EQ(::chmod(terminal, c.mode), 0) << std::strerror(errno);
    std::optional<CommandResult> result =
        c.group != nullptr ? busflashAsNobody({port, hex}) : busflash({port, hex});
    if (!result)
      GTEST_SKIP() << "run as root, and setpriv cannot run it as another user";
    ASSERT_TRUE(result->exited()) << describe(*result);
    EXPECT_EQ(result->out,
              "1: " + port + " | " + hex + "\nError while opening port. Permission problem ?\n");
    EXPECT_EQ(result->err, c.err);
    EXPECT_EQ(result->exitCode, 254);
  }
  ::close(master);
}

// A pseudo-terminal whose other end no one serves; the test holds only its master side.
class IdleTerminal : public testing::Test {
 protected:
  void SetUp() override {
    int slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
    ASSERT_EQ(::tcgetattr(slave, &found), 0);
    ::close(slave);
  }
  void TearDown() override { ::close(master); }

  int master = -1;
  char name[256] = {};
  termios found{};
};

// A terminal given as the port by mistake, in its usual cooked mode with echo: nothing answers,
// the run fails, and the terminal gets its settings back.
TEST_F(IdleTerminal, AsThePortGetsItsSettingsBack) {
  TempDir dir;
  const std::string hex = dir.write("image.hex", ":0100000041BE\n:00000001FF\n");
  const CommandResult result = busflash({name, hex});
  ASSERT_TRUE(result.exited()) << describe(result);
  EXPECT_EQ(result.exitCode, 252) << describe(result);  // -4: no device answered
  const int slave = ::open(name, O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  termios after{};
  ASSERT_EQ(::tcgetattr(slave, &after), 0);
  ::close(slave);
  EXPECT_NE(found.c_lflag & ECHO, 0u);
  EXPECT_EQ(after.c_lflag, found.c_lflag);
  EXPECT_EQ(after.c_iflag, found.c_iflag);
  EXPECT_EQ(after.c_oflag, found.c_oflag);
  EXPECT_EQ(after.c_cflag, found.c_cflag);
  EXPECT_EQ(::cfgetospeed(&after), ::cfgetospeed(&found));
}

// Everything a terminal's master side reads until the other side is closed by all, or 20 s.
std::string readUntilClosed(int master) {
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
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

// busflash's own terminal given as the port: the entry sequence and the pages would go to the
// console, the keyboard would be read as the devices' replies. Refused as a port that cannot be
// opened (-2), with the reason; not one byte of the entry sequence (ESC first) goes out.
TEST(OwnTerminal, IsRefusedAsThePort) {
  TempDir dir;
  const std::string hex = dir.write("fw.hex", ":0100000041BE\n:00000001FF\n");
  struct Case {
    const char* port;  // nullptr: the terminal's own name
    const char* which;
  };
  for (const Case& c :
       {Case{"/dev/tty", "its controlling terminal"}, Case{nullptr, "its standard input"}}) {
    int master = -1;
    char terminal[256] = {};
    const pid_t child = ::forkpty(&master, terminal, nullptr, nullptr);
    ASSERT_GE(child, 0);
    const std::string port = c.port != nullptr ? c.port : terminal;
    if (child == 0) {
      ::execl(kBinary.c_str(), kBinary.c_str(), port.c_str(), hex.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    SCOPED_TRACE(port);
    const std::string seen = readUntilClosed(master);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(master);
    ASSERT_TRUE(WIFEXITED(status)) << seen;
    EXPECT_EQ(WEXITSTATUS(status), 254) << seen;
    EXPECT_NE(seen.find("Error while opening port. Permission problem ?\r\n"), std::string::npos)
        << seen;
    EXPECT_NE(seen.find("busflash: " + port + " is busflash's own terminal (" + c.which + ")"),
              std::string::npos)
        << seen;
    EXPECT_EQ(seen.find('\x1b'), std::string::npos) << "the entry sequence went out";
  }
}

// busflash PORT fw.hex > PORT would send the tool's text down the line ('n', 'p' and 'r' are
// command bytes), and read back its echo. Refused before anything is printed: not one byte
// reaches the port, and the reason goes to the stream that is not the port, if either.
TEST(OwnTerminal, StandardOutputOrErrorOnThePortIsRefusedBeforeAnythingIsPrinted) {
  TempDir dir;
  const std::string hex = dir.write("fw.hex", ":0100000041BE\n:00000001FF\n");
  struct Case {
    const char* redirect;
    const char* outWhy;  // the reason on standard output, or on standard error
    const char* errWhy;
  };
  for (const Case& c :
       {Case{">\"$1\"", nullptr, "its standard output"},
        Case{"2>\"$1\"", "its standard error", nullptr}, Case{">\"$1\" 2>&1", nullptr, nullptr}}) {
    SCOPED_TRACE(c.redirect);
    int master = -1;
    int slave = -1;
    char terminal[256] = {};
    ASSERT_EQ(::openpty(&master, &slave, terminal, nullptr, nullptr), 0);
    ::close(slave);
    const CommandResult result =
        runCommand({"sh", "-c", std::string("exec \"$0\" \"$1\" \"$2\" ") + c.redirect, kBinary,
                    terminal, hex},
                   kLimit);
    const std::string reached = readUntilClosed(master);
    ::close(master);
    ASSERT_TRUE(result.exited()) << describe(result);
    EXPECT_EQ(result.exitCode, 254);
    const std::string why = "busflash: " + std::string(terminal) + " is busflash's own terminal (";
    EXPECT_EQ(result.out, c.outWhy != nullptr ? why + c.outWhy + ")\n" : "");
    EXPECT_EQ(result.err, c.errWhy != nullptr ? why + c.errWhy + ")\n" : "");
    EXPECT_EQ(reached, "") << "reached the port";
  }
}

// Output that cannot be written is a failure, even of a command that only prints.
TEST(LostOutput, FailsTheRunWithItsOwnStatus) {
  for (const char* option : {"--help", "--version"}) {
    SCOPED_TRACE(option);
    const CommandResult result =
        runCommand({"sh", "-c", "exec \"$0\" \"$1\" >/dev/full", kBinary, option}, kLimit);
    ASSERT_TRUE(result.exited()) << describe(result);
    EXPECT_EQ(result.exitCode, 248);  // -8
    EXPECT_EQ(result.err, "busflash: standard output could not be written\n");
  }
}

}  // namespace
