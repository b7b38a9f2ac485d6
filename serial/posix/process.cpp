#include "process.h"

#include <signal.h>

#include <initializer_list>

namespace {

SerialPort* portToClose = nullptr;

// close() makes only async-signal-safe calls (ioctl, close).
void closeAndEnd(int signal) {
  if (portToClose != nullptr)
    portToClose->close();
  ::signal(signal, SIG_DFL);
  ::raise(signal);  // delivered once the handler returns: the process ends as the signal says
}

}  // namespace

void closePortOnSignal(SerialPort& port) {
  portToClose = &port;
  struct sigaction action {};
  action.sa_handler = closeAndEnd;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
    struct sigaction old {};
    ::sigaction(signal, nullptr, &old);
    if (old.sa_handler != SIG_IGN)  // a signal ignored at start (nohup, a background job) stays so
      ::sigaction(signal, &action, nullptr);
  }
}

// POSIX sleeps and poll already wake to within well under a millisecond.
void requestFineTimers() {}
