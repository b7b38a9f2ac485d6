#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// The signals that reach the simulator (SIGCHLD, SIGINT, SIGTERM, SIGHUP), each turned into a
// byte on a pipe, so that the serving loop sees them in its poll.
class SignalPipe {
 public:
  bool install(std::string& error);
  int fd() const { return pipe_[0]; }
  // The next signal that arrived, or 0 when none is waiting.
  int next();

 private:
  int pipe_[2] = {-1, -1};
};

// The command the simulator runs against its line, with {port} replaced by the port's name.
class Command {
 public:
  bool start(const std::vector<std::string>& args, const std::string& port, std::string& error);
  bool running() const { return pid_ > 0; }
  void signal(int number) const;
  // True once the command has ended; status is then its exit status, or 128 + the signal that
  // ended it, as a shell reports it.
  bool reap(int& status);

 private:
  pid_t pid_ = -1;
};
