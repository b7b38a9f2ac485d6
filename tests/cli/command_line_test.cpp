// The built busflash binary, run as a subprocess: usage, options, and failures before the
// serial port is used.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include "case_name.h"
#include "run_command.h"
#include "temp_dir.h"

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

struct ArgumentCase {
  std::string name;
  std::vector<std::string> args;  // after the program name
  bool usage;                     // shows the usage line, else the version line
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
  EXPECT_EQ(result.out, c.usage ? usage(kBinary) : "busflash " BUSFLASH_VERSION "\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exitCode, c.status);
}

// A wrong argument count ends with 2, so no calling script mistakes it for programmed devices.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, Arguments,
    testing::Values(ArgumentCase{"none", {}, true, 2},
                    ArgumentCase{"one", {"/dev/ttyUSB0"}, true, 2},
                    ArgumentCase{"three", {"/dev/ttyUSB0", "image.hex", "extra"}, true, 2},
                    ArgumentCase{"help_long", {"--help"}, true, 0},
                    ArgumentCase{"help_short", {"-h"}, true, 0},
                    ArgumentCase{"version", {"--version"}, false, 0}),
    CaseName());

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
// reached when the file cannot be read. A path that does not exist and a directory (which
// opens, then fails to read) end the run the same way.
TEST(HexFile, UnreadableFileEndsTheRunWithStatus1) {
  TempDir dir;
  const std::string port = (dir.path() / "no-such-port").string();
  for (const std::string& hex : {(dir.path() / "missing.hex").string(), dir.path().string()}) {
    SCOPED_TRACE(hex);
    const CommandResult result = busflash({port, hex});
    ASSERT_TRUE(result.exited()) << describe(result);
    EXPECT_EQ(result.out, "1: " + port + " | " + hex + "\nCould not read hex-file.\n");
    EXPECT_EQ(result.exitCode, 1);
  }
}

TEST(HexFile, InvalidLinesAreReportedThenThePortIsOpened) {
  TempDir dir;
  const std::string hex = dir.write("image.hex", "not a record\n:0100000041BE\n");
  const std::string port = (dir.path() / "no-such-port").string();
  const CommandResult result = busflash({port, hex});
  ASSERT_TRUE(result.exited()) << describe(result);
  EXPECT_EQ(result.out, "1: " + port + " | " + hex +
                            "\nInvalid line in hexfile: not a record\n\n"
                            "Error while opening port. Permission problem ?\n");
  EXPECT_EQ(result.exitCode, 255);  // -1, no such port, as a POSIX shell sees it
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

// Swapped arguments: the HEX path is a serial port. It is refused at once as unreadable, where
// it would have been read as if it were the file, waiting for ever on an idle line.
TEST_F(IdleTerminal, AsTheHexFileIsRefused) {
  TempDir dir;
  const std::string port = (dir.path() / "no-such-port").string();
  const CommandResult result = busflash({port, name});
  ASSERT_TRUE(result.exited()) << describe(result);
  EXPECT_EQ(result.out, "1: " + port + " | " + name + "\nCould not read hex-file.\n");
  EXPECT_EQ(result.exitCode, 1);
}

// A terminal given as the port by mistake, in its usual cooked mode with echo: nothing answers,
// the run fails, and the terminal gets its settings back.
TEST_F(IdleTerminal, AsThePortGetsItsSettingsBack) {
  TempDir dir;
  const std::string hex = dir.write("image.hex", ":0100000041BE\n");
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
