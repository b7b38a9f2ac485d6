// The built busflash binary, run as a subprocess: usage, options, and failures before the
// serial port is used.
#include <gtest/gtest.h>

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

}  // namespace
