#include "process.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>

namespace {

SerialPort* portToClose = nullptr;
std::atomic<SignalNote> signalNote{nullptr};
static_assert(std::atomic<SignalNote>::is_always_lock_free, "read in a signal handler");

void writeSignalNote() {
  const SignalNote note = signalNote.load();
  if (note == nullptr)
    return;
  char text[256];
  const std::size_t length = note(text, sizeof text);
  for (std::size_t done = 0; done < length;) {
    const ssize_t n = ::write(STDERR_FILENO, text + done, length - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return;
    done += static_cast<std::size_t>(n);
  }
}

void (*cleanupOnSignal)() = nullptr;
bool handlersInstalled = false;

// Every signal whose default action ends the process and that a handler may catch. SIGKILL
// and SIGSTOP cannot be caught; what SIGKILL leaves behind, open clears.
constexpr int kEndingSignals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGILL,   SIGTRAP,   SIGABRT,
                                  SIGBUS,  SIGFPE,  SIGUSR1, SIGSEGV,  SIGUSR2,   SIGPIPE,
                                  SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ,  SIGVTALRM, SIGPROF,
                                  SIGIO,   SIGPWR,  SIGSYS,  SIGSTKFLT};

// The action each signal had before, which the handler puts back before the signal ends the
// process. Indexed by signal number; real-time signals included.
struct sigaction previous[_NSIG];

// A fault the processor raised at an instruction, which happens again when it runs again.
bool isFault(int signal, const siginfo_t* info) {
  const bool synchronous = signal == SIGSEGV || signal == SIGBUS || signal == SIGILL ||
                           signal == SIGFPE || signal == SIGTRAP || signal == SIGSYS;
  return synchronous && info != nullptr && info->si_code > 0;
}

// close() makes only async-signal-safe calls (tcsetattr, ioctl, close), and so do the note and
// the cleanup.
void closeAndEnd(int signal, siginfo_t* info, void*) {
  const int savedErrno = errno;
  if (portToClose != nullptr)
    portToClose->close();
  writeSignalNote();
  if (cleanupOnSignal != nullptr)
    cleanupOnSignal();
  errno = savedErrno;
  ::sigaction(signal, &previous[signal], nullptr);
  // A fault (SIGSEGV from a bad access) happens again when its instruction runs again on return,
  // now with its former action, so a sanitizer's report still shows where it came from. Any
  // other signal is raised again, and is delivered once this returns.
  if (!isFault(signal, info))
    ::raise(signal);
}

void closeOn(int signal) {
  struct sigaction action {};
  action.sa_sigaction = closeAndEnd;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  if (::sigaction(signal, nullptr, &previous[signal]) != 0)
    return;
  // A signal ignored at start (nohup, a background job) stays ignored; a handler installed
  // before (a sanitizer's) runs after the port is closed.
  if (previous[signal].sa_handler != SIG_IGN)
    ::sigaction(signal, &action, nullptr);
}

// Once: a second install would keep this handler as the action to put back, and the signal
// would come back to it for ever instead of ending the process.
void installHandlers() {
  if (handlersInstalled)
    return;
  handlersInstalled = true;
  for (int signal : kEndingSignals)
    closeOn(signal);
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal)
    closeOn(signal);
}

}  // namespace

void closePortOnSignal(SerialPort& port) {
  portToClose = &port;
  installHandlers();
}

void callOnEndingSignal(void (*cleanup)()) {
  cleanupOnSignal = cleanup;
  installHandlers();
}

void noteOnSignal(SignalNote note) {
  signalNote.store(note);
}

// POSIX sleeps and poll already wake to within well under a millisecond.
void requestFineTimers() {}

void keepRunningWhenOutputFails() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  // Ignored, they stay so: closePortOnSignal leaves an ignored signal as it is.
  ::sigaction(SIGPIPE, &ignore, nullptr);
  ::sigaction(SIGXFSZ, &ignore, nullptr);
}

// stat opens nothing: a terminal's open could pulse DTR and reset a board. Only a stream that is
// a terminal counts, so that /dev/null as both the port and the output stays a port that cannot
// be set up; and not the session's own terminal, where a person reads: the port's open refuses
// it, and the reason shows there.
int outputStreamsOnPort(const char* portName) {
  struct stat port {};
  if (::stat(portName, &port) != 0 || !S_ISCHR(port.st_mode))
    return 0;
  int streams = 0;
  for (int fd = STDOUT_FILENO; fd <= STDERR_FILENO; ++fd) {
    struct stat st {};
    termios tio{};
    if (::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == port.st_rdev &&
        ::tcgetattr(fd, &tio) == 0 && ::tcgetsid(fd) != ::getsid(0))
      streams |= fd == STDOUT_FILENO ? kPortIsStandardOutput : kPortIsStandardError;
  }
  return streams;
}

void keepStandardStreamsOpen() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
      continue;
    // The lowest free number: this one.
    const int opened = ::open("/dev/null", O_RDWR);
    if (opened >= 0 && opened != fd)
      ::close(opened);
  }
}
