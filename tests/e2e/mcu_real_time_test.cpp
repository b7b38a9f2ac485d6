// The simulated MCUs on the wall clock, seen from outside busflash-sim: a simulator that is
// stalled mid-run calls its run void instead of blaming the devices, and an MCU's answer reaches
// the terminal no sooner than it could leave a real chip, and not much later.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <numeric>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "background.h"
#include "case_name.h"
#include "run_command.h"
#include "sim_summary.h"
#include "temp_dir.h"
#include "wire_bytes.h"

namespace {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

const std::string kSim = BUSFLASH_SIM;
const std::string kBinary = BUSFLASH_BINARY;
const std::string kBoot = std::string(BUSFLASH_FIRMWARE_DIR) + "/busflash-boot.elf";
const std::string kDemo = std::string(BUSFLASH_SOURCE_DIR) + "/examples/demo.hex";
constexpr double kByteMs = 0.010;  // at 1,000,000 baud, 8N1
// What the machine may add, the simulator's lead and the test's own wake-ups, to a run that the
// simulator says kept time.
constexpr double kSlackMs = 5;

struct StallCase {
  std::string name;
  double afterSeconds;  // from the start of busflash
};

void PrintTo(const StallCase& c, std::ostream* out) {
  *out << c.name;
}

class StalledSimulator : public testing::TestWithParam<StallCase> {};

// The simulator stopped for half a second (SIGSTOP, then SIGCONT) by its own command while
// busflash runs (through its entry sequence, which it writes 300 ms after it starts, or among the
// pages): busflash misses its windows or not, but no MCU is to blame, and the run must say that its
// timing means nothing (40) whatever busflash ended with.
TEST_P(StalledSimulator, CallsItsRunVoid) {
  const StallCase& c = GetParam();
  const TempDir dir;
  const std::string summaryPath = (dir.path() / "summary.json").string();
  const std::string script = "\"$0\" \"$1\" \"$2\" >/dev/null & sleep " +
                             std::to_string(c.afterSeconds) +
                             "; kill -STOP $PPID; sleep 0.5; kill -CONT $PPID; wait $!";
  const CommandResult run =
      runCommand({kSim, "--firmware", kBoot, "--devices", "3", "--summary", summaryPath, "--",
                  "bash", "-c", script, kBinary, "{port}", kDemo},
                 CommandOptions{std::chrono::seconds(60), {}, {}, true});
  ASSERT_TRUE(run.exited()) << describe(run);
  EXPECT_EQ(run.exitCode, 40) << run.err;
  EXPECT_NE(run.err.find("its timing means nothing"), std::string::npos) << run.err;
  const SimSummary summary = SimSummary::read(summaryPath);
  EXPECT_TRUE(summary.timingVoid()) << summary.json;
  EXPECT_NE(summary.voidReasons().find("the simulator"), std::string::npos) << summary.json;
}

INSTANTIATE_TEST_SUITE_P(Moments, StalledSimulator,
                         testing::Values(StallCase{"through_the_entry", 0.2},
                                         StallCase{"among_the_pages", 1.2}),
                         CaseName());

// The terminal's far end as a flasher holds it: bytes written at once, answers timed as they
// arrive.
class Port {
 public:
  explicit Port(const std::string& path)
      : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {}
  ~Port() {
    if (fd_ >= 0)
      ::close(fd_);
  }
  Port(const Port&) = delete;
  Port& operator=(const Port&) = delete;

  bool open() const { return fd_ >= 0; }

  // The moment before the write began.
  Clock::time_point write(const std::vector<std::uint8_t>& bytes) const {
    const Clock::time_point before = Clock::now();
    EXPECT_EQ(::write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    return before;
  }

  // The next byte and when it was read; none within the limit: nullopt.
  std::optional<std::pair<std::uint8_t, Clock::time_point>> read(Clock::duration limit) const {
    const Clock::time_point deadline = Clock::now() + limit;
    for (;;) {
      std::uint8_t byte = 0;
      if (::read(fd_, &byte, 1) == 1)
        return std::make_pair(byte, Clock::now());
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      pollfd p{fd_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count()) + 1) <= 0)
        return std::nullopt;
    }
  }

 private:
  int fd_;
};

// One MCU found in the demo application: the reset bytes send it to the bootloader, which then
// answers the entry sequence, the count request and the first page. Each answer is read no
// sooner than its message's bytes, the MCU's work and the answer's own byte could take on a real
// line (the page: its frame, its erases and writes as the MCU's report gives them, and the
// answer), and, where the simulator says it kept time, no more than a few milliseconds later.
TEST(McuAnswers, ReachTheTerminalNoSoonerThanTheyCouldLeaveNorMuchLater) {
  const TempDir dir;
  const std::string link = (dir.path() / "port").string();
  const std::string summaryPath = (dir.path() / "summary.json").string();
  Background sim({kSim, "--firmware", kBoot, "--devices", "1", "--app", kDemo, "--summary",
                  summaryPath, "--link", link});
  ASSERT_EQ(sim.readLine(std::chrono::seconds(30)), link);
  const Port port(link);
  ASSERT_TRUE(port.open()) << link;

  port.write(std::vector<std::uint8_t>(kResetByteCount, kResetByte));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the application's reset
  struct Answer {
    const char* message;
    double tookMs;
    double floorMs;  // without the MCU's work, known only from its report
  };
  std::vector<Answer> answers;
  const auto ask = [&](const char* message, const std::vector<std::uint8_t>& bytes) {
    const Clock::time_point sent = port.write(bytes);
    const auto answer = port.read(std::chrono::seconds(2));
    if (!answer) {
      ADD_FAILURE() << "no answer to the " << message;
      return false;
    }
    EXPECT_EQ(answer->first, kAck) << message;
    answers.push_back({message, Ms(answer->second - sent).count(),
                       static_cast<double>(bytes.size() + 1) * kByteMs});
    return true;
  };
  std::vector<std::uint8_t> frame = {kPageCommand, 0x00, 0x00};
  frame.insert(frame.end(), kPageSize, 0x5A);
  frame.push_back(static_cast<std::uint8_t>(std::accumulate(frame.begin() + 2, frame.end(), 0u)));
  const bool answered =
      ask("entry sequence",
          std::vector<std::uint8_t>(std::begin(kEntrySequence), std::end(kEntrySequence))) &&
      ask("count request", {kCountRequest}) && ask("page frame", frame);
  const int simStatus = sim.stop(SIGINT);
  ASSERT_TRUE(answered);

  const SimSummary summary = SimSummary::read(summaryPath);
  EXPECT_EQ(simStatus, summary.timingVoid() ? 40 : 0) << summary.json;
  const nlohmann::json& written = summary.value["mcus"]["mcus"][0]["page_writes_ms"];
  ASSERT_EQ(written.size(), 1u) << summary.json;
  answers[2].floorMs += written[0][1].get<double>();
  for (const Answer& a : answers) {
    SCOPED_TRACE(a.message);
    EXPECT_GE(a.tookMs, a.floorMs);
  }
  if (summary.timingVoid())
    GTEST_SKIP() << "no upper bound: the simulator's own timing meant nothing here: "
                 << summary.voidReasons();
  for (const Answer& a : answers) {
    SCOPED_TRACE(a.message);
    EXPECT_LE(a.tookMs, a.floorMs + kSlackMs);
  }
}

}  // namespace
