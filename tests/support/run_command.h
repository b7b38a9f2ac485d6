#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

// How a command ended and what it wrote.
struct CommandResult {
  std::string out;        // everything written to standard output
  std::string err;        // everything written to standard error
  int exitCode = -1;      // 0-255 when the command exited, -1 otherwise
  int signal = 0;         // the signal that ended it, 0 when it exited
  bool timedOut = false;  // killed with SIGKILL because the time limit passed
  bool started = false;   // false when the program could not be executed at all

  bool exited() const { return started && signal == 0 && !timedOut; }
};

struct CommandOptions {
  // Killed with SIGKILL once this much time has passed; no limit when empty.
  std::optional<std::chrono::milliseconds> timeout;
  // The file to execute, looked up on PATH when it holds no '/'; argv[0] when empty.
  // Lets a test invoke a program under a name of its own choosing.
  std::string program;
  // Written to the command's standard input, which is then closed.
  std::string input;
  // Runs the command in a process group of its own, and the time limit kills the whole group:
  // a command that started others (a simulator running the flasher) leaves none behind.
  bool ownProcessGroup = false;
};

// Runs argv directly (fork and exec, no shell) and waits for it to end, gathering standard
// output and standard error apart. argv must hold at least the program name.
CommandResult runCommand(const std::vector<std::string>& argv, const CommandOptions& options = {});
// The same with only a time limit.
CommandResult runCommand(const std::vector<std::string>& argv, std::chrono::milliseconds timeout);

// Prints a result for a failed expectation: how it ended and what it wrote.
std::string describe(const CommandResult& result);
