// A run ended by a signal says on standard error where it stopped, after putting the port back:
// through the real binary, against busflash-sim or an idle terminal.
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include "case_name.h"
#include "run_command.h"
#include "temp_dir.h"

#include <chrono>
#include <string>
#include <vector>

namespace {

const std::string kBinary = BUSFLASH_BINARY;
const std::string kSim = BUSFLASH_SIM;
const std::string kHex = BUSFLASH_SOURCE_DIR "/examples/demo.hex";
constexpr std::chrono::seconds kLimit{60};

struct SignalCase {
  std::string name;
  std::string signalAfterPage;  // busflash-sim's --kill-after-page SIGNAL:PAGE
  int status;                   // 128 + the signal
  std::string note;             // after "busflash: interrupted "
};

void PrintTo(const SignalCase& c, std::ostream* out) {
  *out << c.name;
}

class InterruptedRun : public testing::TestWithParam<SignalCase> {};

// The signal comes once the simulated devices answered a page, while busflash waits out that
// page's window: the page before it is the last one it saw acknowledged.
TEST_P(InterruptedRun, SaysWhereItStopped) {
  const SignalCase& c = GetParam();
  CommandOptions options;
  options.timeout = kLimit;
  options.ownProcessGroup = true;
  const CommandResult result = runCommand(
      {kSim, "--kill-after-page", c.signalAfterPage, "--", kBinary, "{port}", kHex}, options);
  ASSERT_TRUE(result.exited()) << describe(result);
  EXPECT_EQ(result.exitCode, c.status) << describe(result);
  const std::string note = "busflash: interrupted " + c.note + "\n";
  EXPECT_NE(result.err.find(note), std::string::npos) << result.err;
  EXPECT_EQ(result.err.find("busflash: interrupted"), result.err.rfind("busflash: interrupted"))
      << "said once: " << result.err;
}

INSTANTIATE_TEST_SUITE_P(
    Signals, InterruptedRun,
    testing::Values(
        SignalCase{"int_in_the_first_page", "INT:0", 130,
                   "at the first page: the devices may hold part of the file; run again"},
        SignalCase{"int_after_three_pages", "INT:3", 130,
                   "after page 0x0400: the devices hold part of the file; run again"},
        SignalCase{"term_before_the_last_page", "TERM:28", 143,
                   "after page 0x3600: the devices hold part of the file; run again"}),
    CaseName());

// Nothing answers on an idle terminal: the signal comes during the entry, before any page.
TEST(InterruptedRun, BeforeThePagesSaysNoPageWasSent) {
  int master = -1;
  int slave = -1;
  char terminal[256] = {};
  ASSERT_EQ(::openpty(&master, &slave, terminal, nullptr, nullptr), 0);
  ::close(slave);
  // SIGINT 0.4 s in: in the first entry attempt's drain or pause.
  const CommandResult result = runCommand(
      {"timeout", "--preserve-status", "-s", "INT", "0.4", kBinary, terminal, kHex}, kLimit);
  ::close(master);
  ASSERT_TRUE(result.exited()) << describe(result);
  EXPECT_EQ(result.exitCode, 130) << describe(result);
  EXPECT_EQ(result.err,
            "busflash: interrupted before the first page: no page was sent; run again\n");
  EXPECT_EQ(result.out,
            "1: " + std::string(terminal) + " | " + kHex + "\nSerial port opened successfully !\n");
}

}  // namespace
