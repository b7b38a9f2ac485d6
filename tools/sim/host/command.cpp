#include "command.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "text.h"

namespace {

constexpr int kExecFailedStatus = 127;  // as a shell reports a command it cannot run

int signalWriteEnd = -1;

void onSignal(int signal) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(signal);
  [[maybe_unused]] const ssize_t n = ::write(signalWriteEnd, &byte, 1);
  errno = saved;
}

}  // namespace

bool SignalPipe::install(std::string& error) {
  if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
    error = std::string("cannot make the signal pipe: ") + std::strerror(errno);
    return false;
  }
  signalWriteEnd = pipe_[1];
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART | SA_NOCLDSTOP;
  for (int signal : {SIGCHLD, SIGINT, SIGTERM, SIGHUP}) {
    if (::sigaction(signal, &action, nullptr) != 0) {
      error = std::string("cannot handle ") + strsignal(signal) + ": " + std::strerror(errno);
      return false;
    }
  }
  return true;
}

int SignalPipe::next() {
  unsigned char signal = 0;
  return ::read(pipe_[0], &signal, 1) == 1 ? signal : 0;
}

bool Command::start(const std::vector<std::string>& args, const std::string& port,
                    std::string& error) {
  std::vector<std::string> filled;
  for (const std::string& arg : args)
    filled.push_back(replaceAll(arg, "{port}", port));
  std::vector<char*> argv;
  for (std::string& arg : filled)
    argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ < 0) {
    error = std::string("cannot start the command: ") + std::strerror(errno);
    return false;
  }
  if (pid_ == 0) {
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGHUP, SIG_DFL);
    ::signal(SIGCHLD, SIG_DFL);
    ::execvp(argv[0], argv.data());
    std::fprintf(stderr, "busflash-sim: cannot run %s: %s\n", argv[0], std::strerror(errno));
    ::_exit(kExecFailedStatus);
  }
  return true;
}

void Command::signal(int number) const {
  if (pid_ > 0)
    ::kill(pid_, number);
}

bool Command::reap(int& status) {
  int raw = 0;
  if (pid_ <= 0 || ::waitpid(pid_, &raw, WNOHANG) != pid_)
    return false;
  status = WIFSIGNALED(raw) ? 128 + WTERMSIG(raw) : WEXITSTATUS(raw);
  pid_ = -1;
  return true;
}
