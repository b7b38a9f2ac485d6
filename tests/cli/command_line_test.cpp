// The built busflash binary, run as a subprocess: usage, options, and failures before the
// serial port is used.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "bus_wire.h"
#include "case_name.h"
#include "entry_bytes.h"
#include "run_command.h"
#include "temp_dir.h"
#include "text.h"

#include <chrono>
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
    testing::Values(ArgumentCase{"none", {}, Shows::kUsage, 2},
                    ArgumentCase{"one", {"/dev/ttyUSB0"}, Shows::kUsage, 2},
                    ArgumentCase{"three", {"/dev/ttyUSB0", "image.hex", "extra"}, Shows::kUsage, 2},
                    ArgumentCase{"options_but_one_argument",
                                 {"--expect", "3", "/dev/ttyUSB0"},
                                 Shows::kUsage,
                                 2},
                    ArgumentCase{"help_long", {"--help"}, Shows::kHelp, 0},
                    ArgumentCase{"help_short", {"-h"}, Shows::kHelp, 0},
                    ArgumentCase{"version", {"--version"}, Shows::kVersion, 0}),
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
  EXPECT_EQ(result.err, replaceAll(c.err, "{dir}", dir.path().string()));
  if (c.status == 2) {
    EXPECT_EQ(result.out, "");
  } else {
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
                   "busflash: unknown option --expected (see --help)\n"}),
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
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exitCode, 255);  // accepted: the run went on to the missing port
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

// The HEX file is read before the port is touched: a port that does not exist is never
// reached when the file cannot be read. A path that does not exist, a directory (which opens,
// then fails to read) and a terminal (the arguments swapped: it would be read as if it were the
// file, waiting for ever on an idle line) end the run the same way, at once.
TEST(HexFile, UnreadableFileEndsTheRunWithStatus1) {
  TempDir dir;
  int master = -1;
  int slave = -1;
  char terminal[256] = {};
  ASSERT_EQ(::openpty(&master, &slave, terminal, nullptr, nullptr), 0);
  ::close(slave);
  const std::string port = (dir.path() / "no-such-port").string();
  for (const std::string& hex :
       {(dir.path() / "missing.hex").string(), dir.path().string(), std::string(terminal)}) {
    SCOPED_TRACE(hex);
    const CommandResult result = busflash({port, hex});
    ASSERT_TRUE(result.exited()) << describe(result);
    EXPECT_EQ(result.out, "1: " + port + " | " + hex + "\nCould not read hex-file.\n");
    EXPECT_EQ(result.exitCode, 1);
  }
  ::close(master);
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
      "busflash: " + hex + ": holds no data for the image: every page will be erased";
  struct Case {
    std::string contents;
    std::string err;
  };
  const Case cases[] = {
      {"", note + "\n"},
      {std::string("\x7f\x45LF\n"), note + "\n"},
      {":02000004008179\n:03000000E2D9FF43\n:00000001FF\n",
       note + "; its data lies at 0x810000-0x810002\nbusflash: " + hex +
           ": 3 bytes of AVR EEPROM at 0x810000-0x810002 are not sent (first at line 2)\n"},
  };
  for (const Case& c : cases) {
    dir.write("fw.hex", c.contents);
    SCOPED_TRACE(c.contents);
    const CommandResult result = busflash({port, hex});
    ASSERT_TRUE(result.exited()) << describe(result);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.out.rfind("1: " + port + " | " + hex + "\n", 0), 0u);
    EXPECT_TRUE(result.out.ends_with("\nError while opening port. Permission problem ?\n"));
    EXPECT_EQ(result.exitCode, 255);
  }
  dir.write("fw.hex", ":01000000FF00\n:00000001FF\n");
  EXPECT_EQ(busflash({port, hex}).err, "");  // an erased byte is data all the same
}

TEST(Port, MissingPortEndsTheRunWithStatusMinus1) {
  TempDir dir;
  const std::string hex = dir.write("image.hex", ":0100000041BE\n:00000001FF\n");
  const std::string port = (dir.path() / "no-such-port").string();
  const CommandResult result = busflash({port, hex});
  ASSERT_TRUE(result.exited()) << describe(result);
  EXPECT_EQ(result.out,
            "1: " + port + " | " + hex + "\nError while opening port. Permission problem ?\n");
  EXPECT_EQ(result.exitCode, 255);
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
