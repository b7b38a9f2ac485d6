// The subprocess helper the end-to-end tests rely on.
#include "run_command.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

TEST(RunCommand, KeepsStdoutStderrAndTheExitStatusApart) {
  const CommandResult result =
      runCommand({"sh", "-c", "printf 'out\\n'; printf 'err' >&2; exit 3"});
  EXPECT_TRUE(result.exited());
  EXPECT_EQ(result.out, "out\n");
  EXPECT_EQ(result.err, "err");
  EXPECT_EQ(result.exitCode, 3);
}

TEST(RunCommand, PassesArgumentsUnchangedWithoutAShell) {
  const CommandResult result = runCommand({"printf", "%s|", "a b", "$HOME", "*", ""});
  EXPECT_EQ(result.out, "a b|$HOME|*||");
  EXPECT_EQ(result.exitCode, 0);
}

TEST(RunCommand, FeedsInputAndCarriesLargeOutput) {
  const std::string input(1 << 20, 'z');
  CommandOptions options;
  options.input = input;
  const CommandResult result = runCommand({"cat"}, options);
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out.size(), input.size());
  EXPECT_TRUE(result.out == input);
}

TEST(RunCommand, ReportsTheSignalThatEndedTheCommand) {
  const CommandResult result = runCommand({"sh", "-c", "kill -TERM $$"});
  EXPECT_FALSE(result.exited());
  EXPECT_EQ(result.signal, SIGTERM);
  EXPECT_FALSE(result.timedOut);
}

TEST(RunCommand, KillsACommandThatOutlivesItsTimeLimit) {
  const auto start = Clock::now();
  const CommandResult result =
      runCommand({"sh", "-c", "echo started; exec sleep 30"}, milliseconds(300));
  const auto took = Clock::now() - start;
  EXPECT_TRUE(result.timedOut);
  EXPECT_FALSE(result.exited());
  EXPECT_EQ(result.signal, SIGKILL);
  EXPECT_EQ(result.out, "started\n");
  EXPECT_GE(took, milliseconds(300));
  EXPECT_LT(took, milliseconds(10000));
}

// A simulator killed at its time limit must not leave the flasher it started running.
TEST(RunCommand, TimeLimitKillsTheWholeProcessGroup) {
  CommandOptions options;
  options.timeout = milliseconds(300);
  options.ownProcessGroup = true;
  const CommandResult result = runCommand({"sh", "-c", "sleep 30 & echo $!; wait"}, options);
  EXPECT_TRUE(result.timedOut);
  const pid_t grandchild = static_cast<pid_t>(std::stol(result.out));
  // A killed orphan may stay a zombie until init reaps it (some containers never do).
  auto alive = [grandchild] {
    if (::kill(grandchild, 0) != 0)
      return false;
    std::ifstream stat("/proc/" + std::to_string(grandchild) + "/stat");
    std::string pid, name, state;
    return !(stat >> pid >> name >> state) || state != "Z";
  };
  const auto deadline = Clock::now() + milliseconds(10000);
  while (alive() && Clock::now() < deadline)
    std::this_thread::sleep_for(milliseconds(10));
  EXPECT_FALSE(alive()) << "sleep " << grandchild << " outlived the limit";
}

TEST(RunCommand, TimeLimitHoldsWhenTheCommandClosesItsOutput) {
  const CommandResult result =
      runCommand({"sh", "-c", "exec >&- 2>&-; exec sleep 30"}, milliseconds(200));
  EXPECT_TRUE(result.timedOut);
}

TEST(RunCommand, EndsWhenTheCommandExitsThoughAChildHoldsItsOutput) {
  const auto start = Clock::now();
  const CommandResult result = runCommand({"sh", "-c", "sleep 5 & echo done"}, milliseconds(20000));
  EXPECT_TRUE(result.exited());
  EXPECT_EQ(result.out, "done\n");
  EXPECT_LT(Clock::now() - start, milliseconds(4000));
}

TEST(RunCommand, TellsAProgramThatCannotRunFromOneThatFails) {
  const CommandResult result = runCommand({"/nonexistent/program"});
  EXPECT_FALSE(result.started);
  EXPECT_FALSE(result.exited());
  EXPECT_NE(result.err.find("cannot execute /nonexistent/program"), std::string::npos);
}

}  // namespace
