#include "run_command.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kExitCheckMs =
    50;  // how often to look whether the child ended while its pipes stay open

struct Pipe {
  int read = -1;
  int write = -1;
};

Pipe makePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0)
    throw std::runtime_error(std::string("pipe2: ") + std::strerror(errno));
  return Pipe{fds[0], fds[1]};
}

void closeFd(int& fd) {
  if (fd >= 0)
    ::close(fd);
  fd = -1;
}

// The child reports a failed exec through its own pipe, so "could not run" stays apart from
// any exit status the program itself might return.
[[noreturn]] void execChild(const std::vector<std::string>& argv, const std::string& program,
                            const Pipe& in, const Pipe& out, const Pipe& err, const Pipe& execError,
                            bool ownProcessGroup) {
  if (ownProcessGroup)
    ::setpgid(0, 0);
  ::dup2(in.read, STDIN_FILENO);
  ::dup2(out.write, STDOUT_FILENO);
  ::dup2(err.write, STDERR_FILENO);
  ::signal(SIGPIPE, SIG_DFL);
  // A test that ends a command with SIGQUIT or SIGABRT wants its status, not a core file.
  const rlimit noCore{0, 0};
  ::setrlimit(RLIMIT_CORE, &noCore);
  std::vector<char*> args;
  for (const std::string& arg : argv)
    args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  ::execvp(program.c_str(), args.data());
  const int code = errno;
  [[maybe_unused]] const ssize_t ignored = ::write(execError.write, &code, sizeof code);
  ::_exit(127);
}

// Moves what is readable now into text; closes fd at its end or on an error.
void readAvailable(int& fd, std::string& text) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0 && errno == EAGAIN)
      return;
    closeFd(fd);
    return;
  }
}

bool reap(pid_t pid, int options, int* status) {
  for (;;) {
    const pid_t done = ::waitpid(pid, status, options);
    if (done == pid)
      return true;
    if (done < 0 && errno == EINTR)
      continue;
    return false;
  }
}

}  // namespace

CommandResult runCommand(const std::vector<std::string>& argv, const CommandOptions& options) {
  if (argv.empty())
    throw std::invalid_argument("runCommand needs at least the program name");
  const std::string& program = options.program.empty() ? argv[0] : options.program;
  // A command that stops reading its input must not end this process.
  ::signal(SIGPIPE, SIG_IGN);

  Pipe in = makePipe(), out = makePipe(), err = makePipe(), execError = makePipe();
  const pid_t pid = ::fork();
  if (pid < 0)
    throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (pid == 0)
    execChild(argv, program, in, out, err, execError, options.ownProcessGroup);
  if (options.ownProcessGroup)
    ::setpgid(pid, pid);  // also here, so the group exists before any kill below
  const pid_t killTarget = options.ownProcessGroup ? -pid : pid;

  closeFd(in.read);
  closeFd(out.write);
  closeFd(err.write);
  closeFd(execError.write);

  CommandResult result;
  int execErrno = 0;
  ssize_t got;
  while ((got = ::read(execError.read, &execErrno, sizeof execErrno)) < 0 && errno == EINTR) {
  }
  result.started = got == 0;
  closeFd(execError.read);

  for (int fd : {in.write, out.read, err.read})
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  std::size_t inputSent = 0;
  if (options.input.empty())
    closeFd(in.write);

  const auto deadline =
      options.timeout ? Clock::now() + *options.timeout : Clock::time_point::max();
  auto msLeft = [&] {
    if (!options.timeout)
      return kExitCheckMs;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::clamp<long long>(left.count(), 0, kExitCheckMs));
  };

  // Feed the input and drain both outputs together, so a full pipe never stalls the child.
  // A child that ended while something it started still holds the pipes is done as well.
  int status = 0;
  bool reaped = false;
  while (out.read >= 0 || err.read >= 0) {
    if (options.timeout && Clock::now() >= deadline) {
      ::kill(killTarget, SIGKILL);
      result.timedOut = true;
      break;
    }
    pollfd fds[3] = {{out.read, POLLIN, 0}, {err.read, POLLIN, 0}, {in.write, POLLOUT, 0}};
    const int ready = ::poll(fds, 3, msLeft());
    if (ready < 0 && errno != EINTR)
      throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
    if (fds[0].revents != 0)
      readAvailable(out.read, result.out);
    if (fds[1].revents != 0)
      readAvailable(err.read, result.err);
    if (fds[2].revents != 0) {
      const ssize_t n =
          ::write(in.write, options.input.data() + inputSent, options.input.size() - inputSent);
      if (n > 0)
        inputSent += static_cast<std::size_t>(n);
      if ((n < 0 && errno != EINTR && errno != EAGAIN) || inputSent == options.input.size())
        closeFd(in.write);
    }
    if (ready == 0 && reap(pid, WNOHANG, &status)) {
      reaped = true;
      if (out.read >= 0)
        readAvailable(out.read, result.out);
      if (err.read >= 0)
        readAvailable(err.read, result.err);
      break;
    }
  }
  closeFd(in.write);
  closeFd(out.read);
  closeFd(err.read);

  // Pipes closed early (or never used) still leave the time limit in force.
  if (!reaped && !options.timeout) {
    reap(pid, 0, &status);
  } else if (!reaped) {
    while (!reap(pid, WNOHANG, &status)) {
      if (Clock::now() >= deadline) {
        ::kill(killTarget, SIGKILL);
        result.timedOut = true;
        reap(pid, 0, &status);
        break;
      }
      ::poll(nullptr, 0, 2);
    }
  }

  if (WIFEXITED(status))
    result.exitCode = WEXITSTATUS(status);
  else if (WIFSIGNALED(status))
    result.signal = WTERMSIG(status);
  if (!result.started) {
    result.exitCode = -1;
    result.err = std::string("cannot execute ") + program + ": " + std::strerror(execErrno);
  }
  return result;
}

CommandResult runCommand(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
  CommandOptions options;
  options.timeout = timeout;
  return runCommand(argv, options);
}

std::string describe(const CommandResult& result) {
  std::string text;
  if (!result.started)
    text = "not started";
  else if (result.timedOut)
    text = "timed out";
  else if (result.signal != 0)
    text = "killed by signal " + std::to_string(result.signal);
  else
    text = "exit status " + std::to_string(result.exitCode);
  return text + "\n--- stdout ---\n" + result.out + "--- stderr ---\n" + result.err;
}
