// The flasher as a new user meets it, through the real binary: a closed or full standard output,
// a port that another program holds, a run killed without warning, a pipe given as the file.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "background.h"
#include "case_name.h"
#include "run_command.h"
#include "sim_summary.h"
#include "temp_dir.h"
#include "text.h"

namespace {

const std::string kBusflash = BUSFLASH_BINARY;
const std::string kSim = BUSFLASH_SIM;
const std::string kHex = BUSFLASH_SOURCE_DIR "/examples/demo.hex";
constexpr std::chrono::seconds kLimit{60};
// One whole run on the line: the entry sequence, the count request, 29 frames of 516 bytes and
// the finish command. Anything more is the flasher's text where it does not belong.
constexpr long kBytesOfOneRun = 4 + 1 + 29 * 516 + 1;

std::string readAll(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// busflash-sim serving the line, with no command of its own: the test runs the flasher.
class ServingSimulator {
 public:
  explicit ServingSimulator(const TempDir& dir)
      : summary_((dir.path() / "summary.json").string()),
        sim_({kSim, "--verify", kHex, "--summary", summary_}) {
    port_ = sim_.readLine(std::chrono::seconds(10));
  }
  const std::string& port() const { return port_; }
  // Stops it as Ctrl-C would; it then checks and writes its summary.
  SimSummary stop() {
    sim_.stop(SIGINT);
    return SimSummary::read(summary_);
  }

 private:
  std::string summary_;
  Background sim_;
  std::string port_;
};

struct OutputCase {
  std::string name;
  std::string shell;  // runs the flasher as "$0" "$@" in bash; {dir} is a folder of the test
  int status;
  std::string err;
};

void PrintTo(const OutputCase& c, std::ostream* out) {
  *out << c.name;
}

class StandardOutput : public testing::TestWithParam<OutputCase> {};

// Where standard output goes must not change what the devices receive: a closed one would hand
// its number to the port, and the tool's text ("p", "r", "n" among it) would go down the line.
// Output that cannot be written fails the run, after the devices were programmed: neither a
// closed pipe nor a file-size limit may end it half-way by their signals.
TEST_P(StandardOutput, LeavesTheLineAloneAndTellsWhenLost) {
  const OutputCase& c = GetParam();
  TempDir dir;
  const std::string summary = (dir.path() / "summary.json").string();
  CommandOptions options;
  options.timeout = kLimit;
  options.ownProcessGroup = true;
  // pipefail: the status of a pipeline is the flasher's, not that of the reader after it.
  const CommandResult result =
      runCommand({kSim, "--verify", kHex, "--summary", summary, "--", "bash", "-c",
                  "set -o pipefail; " + replaceAll(c.shell, "{dir}", dir.path().string()),
                  kBusflash, "{port}", kHex},
                 options);
  ASSERT_TRUE(result.exited()) << describe(result);
  EXPECT_EQ(result.exitCode, c.status) << describe(result);
  EXPECT_NE(result.err.find(c.err), std::string::npos) << result.err;
  const SimSummary seen = SimSummary::read(summary);
  EXPECT_EQ(seen.number("bytes_received"), kBytesOfOneRun) << seen.json;
  EXPECT_EQ(seen.number("acknowledged_runs"), 1) << seen.json;
  EXPECT_TRUE(seen.passed()) << seen.json;
}

INSTANTIATE_TEST_SUITE_P(
    Redirections, StandardOutput,
    testing::Values(OutputCase{"closed", R"("$0" "$@" >&-)", 0, ""},
                    OutputCase{"full", R"("$0" "$@" >/dev/full)", 248,
                               "busflash: standard output could not be written\n"},
                    // Read up to the echo line, then closed: SIGPIPE.
                    OutputCase{"pipe_closed_after_one_line", R"("$0" "$@" | head -n 1)", 248,
                               "busflash: standard output could not be written\n"},
                    // Not one byte may be written: SIGXFSZ.
                    OutputCase{"file_size_limit", R"(ulimit -f 0; "$0" "$@" >{dir}/out.txt)", 248,
                               "busflash: standard output could not be written\n"}),
    CaseName());

// A program that holds the port without lock or exclusive mode (cat here) would take the
// devices' replies. The port is refused before a byte is written, and the holder is named on
// standard error; standard output keeps its texts.
TEST(HeldPort, IsRefusedBeforeAByteIsWrittenAndTheHolderNamed) {
  TempDir dir;
  ServingSimulator sim(dir);
  ASSERT_FALSE(sim.port().empty());
  Background cat({"cat", sim.port()});
  // cat has the port open once the terminal's input queue goes to it.
  bool held = false;
  for (int i = 0; i < 200 && !held; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    held = runCommand({"sh", "-c", "ls -l /proc/" + std::to_string(cat.pid()) + "/fd"},
                      std::chrono::seconds(10))
               .out.find(sim.port()) != std::string::npos;
  }
  ASSERT_TRUE(held);

  const CommandResult result = runCommand({kBusflash, sim.port(), kHex}, kLimit);
  ASSERT_TRUE(result.exited()) << describe(result);
  EXPECT_EQ(result.exitCode, 254);
  EXPECT_EQ(result.out, "1: " + sim.port() + " | " + kHex +
                            "\nError while opening port. Permission problem ?\n");
  EXPECT_EQ(result.err, "busflash: " + sim.port() + " is in use by process " +
                            std::to_string(cat.pid()) + " (cat)\n");
  cat.stop(SIGKILL);
  const SimSummary seen = sim.stop();
  EXPECT_EQ(seen.number("bytes_received"), 0) << seen.json;
}

// A minimal container's /proc, here a tmpfs over it in a mount namespace of the flasher's own:
// no process can be looked into, which standard error says, and the run goes on.
TEST(NoProcessFileSystem, TheRunGoesOnAndSaysItCouldNotLookForHolders) {
  TempDir dir;
  const std::string summary = (dir.path() / "summary.json").string();
  CommandOptions options;
  options.timeout = kLimit;
  options.ownProcessGroup = true;
  // Root makes the namespace itself; anyone else through a user namespace of their own.
  const std::vector<std::string> unshare = ::geteuid() == 0
                                               ? std::vector<std::string>{"unshare", "-m"}
                                               : std::vector<std::string>{"unshare", "-r", "-m"};
  std::vector<std::string> command{kSim, "--verify", kHex, "--summary", summary, "--"};
  command.insert(command.end(), unshare.begin(), unshare.end());
  // A sanitizer's leak check needs the real /proc, so it stays off in there; and the sanitizers
  // read their options from /proc/self/environ, for which a file stands.
  command.insert(command.end(),
                 {"--propagation", "private", "sh", "-c",
                  "mount -t tmpfs none /proc || exit 125; "
                  "export ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\"; "
                  "mkdir /proc/self && env -0 >/proc/self/environ; exec \"$0\" \"$@\"",
                  kBusflash, "{port}", kHex});
  const CommandResult result = runCommand(command, options);
  ASSERT_TRUE(result.exited()) << describe(result);
  if (result.exitCode == 125 || result.err.find("unshare:") != std::string::npos)
    GTEST_SKIP() << "no mount namespace with a /proc of its own can be made here: " << result.err;
  EXPECT_EQ(result.exitCode, 0) << describe(result);
  EXPECT_TRUE(result.out.ends_with("No errors. Bye.\n")) << result.out;
  const std::string note = ": /proc is not the process file system\n";
  const std::size_t at = result.err.find("busflash: could not look for other holders of /dev/");
  ASSERT_NE(at, std::string::npos) << result.err;
  EXPECT_EQ(result.err.substr(result.err.find('\n', at) + 1 - note.size(), note.size()), note)
      << result.err;
  EXPECT_TRUE(SimSummary::read(summary).passed());
}

// SIGKILL cannot be caught: the run dies with the terminal in exclusive mode. No process holds
// the port afterwards, so the next run clears the stale mode and programs the devices.
TEST(KilledRun, LeavesNoLockOnThePortForTheNextRun) {
  TempDir dir;
  ServingSimulator sim(dir);
  ASSERT_FALSE(sim.port().empty());
  {
    Background killed({kBusflash, sim.port(), kHex});
    std::string line;
    for (int i = 0; i < 10 && line.find("Address 0x0400 written") == std::string::npos; ++i)
      line = killed.readLine(std::chrono::seconds(10));
    ASSERT_NE(line.find("Address 0x0400"), std::string::npos) << line;
    // Within the next page's 100 ms window, after its frame's 5 ms on the line.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(killed.stop(SIGKILL), 128 + SIGKILL);
  }
  const int probe = ::open(sim.port().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  int exclusive = 0;
  const bool left =
      probe < 0 ? errno == EBUSY : ::ioctl(probe, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
  if (probe >= 0)
    ::close(probe);
  ASSERT_TRUE(left) << "the killed run left no exclusive mode to clear";

  const CommandResult next = runCommand({kBusflash, sim.port(), kHex}, kLimit);
  ASSERT_TRUE(next.exited()) << describe(next);
  if (::geteuid() != 0) {
    // Only root can open through the mode; anyone else is told why.
    EXPECT_EQ(next.exitCode, 254);
    EXPECT_NE(next.err.find("exclusive"), std::string::npos) << next.err;
    return;
  }
  EXPECT_EQ(next.exitCode, 0) << describe(next);
  const SimSummary seen = sim.stop();
  EXPECT_EQ(seen.number("acknowledged_runs"), 1) << seen.json;
  EXPECT_TRUE(seen.passed()) << seen.json;
}

struct GoneCase {
  std::string name;
  std::vector<std::string> simOptions;
  std::vector<std::string> flasherOptions;
  std::string lastLines;  // the end of standard output
};

void PrintTo(const GoneCase& c, std::ostream* out) {
  *out << c.name;
}

class PortGone : public testing::TestWithParam<GoneCase> {};

// The line goes away under the run, as an unplugged adapter's terminal hangs up: in every phase
// the run ends at once with that phase's line for a failed read and status -2, whether a read or
// a write found it, and standard error says what happened. Nothing is sent into the void: no
// reset, no second entry attempt.
TEST_P(PortGone, EndsTheRunAtOnceInEveryPhaseAndSaysSo) {
  const GoneCase& c = GetParam();
  std::vector<std::string> command{kSim};
  command.insert(command.end(), c.simOptions.begin(), c.simOptions.end());
  command.insert(command.end(), {"--", kBusflash});
  command.insert(command.end(), c.flasherOptions.begin(), c.flasherOptions.end());
  command.insert(command.end(), {"{port}", kHex});
  CommandOptions options;
  options.timeout = kLimit;
  options.ownProcessGroup = true;
  const CommandResult result = runCommand(command, options);
  ASSERT_TRUE(result.exited()) << describe(result);
  EXPECT_EQ(result.exitCode, 254) << describe(result);
  EXPECT_TRUE(result.out.ends_with(c.lastLines)) << result.out;
  EXPECT_EQ(result.out.find("try reset"), std::string::npos) << result.out;
  const std::string note = " went away: the device was unplugged or reset\n";
  const std::size_t at = result.err.find("busflash: /dev/");
  ASSERT_NE(at, std::string::npos) << result.err;
  EXPECT_EQ(result.err.substr(result.err.find('\n', at) + 1 - note.size(), note.size()), note)
      << result.err;
}

INSTANTIATE_TEST_SUITE_P(
    Phases, PortGone,
    testing::Values(
        GoneCase{"entry",
                 {"--unplug-on", "entry"},
                 {},
                 "Serial port opened successfully !\nCould not enter bootloader!\n"},
        GoneCase{"entry_fast",
                 {"--unplug-on", "entry"},
                 {"--expect", "3", "--fast"},
                 "Serial port opened successfully !\nCould not enter bootloader!\n"},
        GoneCase{"count",
                 {"--unplug-on", "count"},
                 {},
                 "ooo | Bootloader entered.\nCould not count devices!\n"},
        GoneCase{"first_page",
                 {"--unplug-on", "page"},
                 {},
                 "ooo | Device count = 3\nCould not count devices!\n"},
        // Gone as the sixth page's reply leaves, which goes with the line.
        GoneCase{"after_a_reply",
                 {"--unplug-after-page", "5"},
                 {},
                 "ooo | Address 0x0800 written, devices ok = 3 \nCould not count devices!\n"},
        GoneCase{"finish",
                 {"--unplug-on", "finish"},
                 {},
                 "ooo | Address 0x3800 written, devices ok = 3 \nCould not count devices!\n"}),
    CaseName());

// A pipe as the HEX file, as /dev/stdin: it is read to its end and flashed.
TEST(HexFromPipe, StandardInputIsFlashed) {
  TempDir dir;
  const std::string summary = (dir.path() / "summary.json").string();
  CommandOptions options;
  options.timeout = kLimit;
  options.ownProcessGroup = true;
  options.input = readAll(kHex);
  const CommandResult result = runCommand(
      {kSim, "--verify", kHex, "--summary", summary, "--", kBusflash, "{port}", "/dev/stdin"},
      options);
  ASSERT_TRUE(result.exited()) << describe(result);
  EXPECT_EQ(result.exitCode, 0) << describe(result);
  EXPECT_TRUE(SimSummary::read(summary).passed());
}

// A FIFO whose writer comes only after the flasher has opened it, as a build step that starts
// late: the open waits for the writer, and the whole file is flashed. Opened without waiting,
// the FIFO would read as an empty file, and every page would be erased.
TEST(HexFromPipe, AFifoIsReadOnceItsLateWriterComes) {
  TempDir dir;
  const std::string summary = (dir.path() / "summary.json").string();
  const std::string fifo = (dir.path() / "late.hex").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::atomic<bool> written{false};
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // Only once a reader has the FIFO open: a reader that came and went left nothing to wait on.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int fd = -1;
    while (fd < 0 && std::chrono::steady_clock::now() < until) {
      fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (fd < 0)
      return;
    ::fcntl(fd, F_SETFL, 0);
    const std::string hex = readAll(kHex);
    written = ::write(fd, hex.data(), hex.size()) == static_cast<ssize_t>(hex.size());
    ::close(fd);
  });
  CommandOptions options;
  options.timeout = kLimit;
  options.ownProcessGroup = true;
  const CommandResult result = runCommand(
      {kSim, "--verify", kHex, "--summary", summary, "--", kBusflash, "{port}", fifo}, options);
  writer.join();
  ASSERT_TRUE(written.load()) << "the flasher never had the FIFO open for its writer: "
                              << describe(result);
  ASSERT_TRUE(result.exited()) << describe(result);
  EXPECT_EQ(result.exitCode, 0) << describe(result);
  EXPECT_TRUE(SimSummary::read(summary).passed());
}

// A signal ignored at start, as nohup leaves SIGHUP, stays ignored: a hang-up of the session
// in the middle of the pages does not end the run, which finishes as any other.
TEST(IgnoredSignal, SighupUnderNohupLetsTheRunFinish) {
  TempDir dir;
  const std::string summary = (dir.path() / "summary.json").string();
  CommandOptions options;
  options.timeout = kLimit;
  options.ownProcessGroup = true;
  const CommandResult result =
      runCommand({kSim, "--kill-after-page", "HUP:3", "--verify", kHex, "--summary", summary, "--",
                  "sh", "-c", "trap '' HUP; exec \"$0\" \"$@\"", kBusflash, "{port}", kHex},
                 options);
  ASSERT_TRUE(result.exited()) << describe(result);
  EXPECT_EQ(result.exitCode, 0) << describe(result);
  EXPECT_TRUE(result.out.ends_with("ooo | Device count = 3\nNo errors. Bye.\n")) << result.out;
  const SimSummary seen = SimSummary::read(summary);
  EXPECT_EQ(seen.number("acknowledged_runs"), 1) << seen.json;
  EXPECT_TRUE(seen.passed()) << seen.json;
}

}  // namespace
