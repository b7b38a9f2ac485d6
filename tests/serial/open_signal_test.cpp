// A signal that comes while the port is being opened, exactly where open has changed the terminal
// but has no handle yet to undo it with: held back, it ends the run once close can put
// everything back. A random signal seldom lands there, so tcsetattr and ioctl are interposed
// for this executable alone and raise it from inside open.
#include <dlfcn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstring>

#include "process.h"
#include "pty_pair.h"

namespace {

enum class Hook { kNone, kTcsetattr, kExclusiveMode };

Hook armed = Hook::kNone;  // where the next signal is raised, once

template <typename Function>
Function next(const char* name) {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

void raiseAt(Hook hook) {
  if (armed == hook) {
    armed = Hook::kNone;
    ::raise(SIGTERM);
  }
}

}  // namespace

// Raised after the call, so that the change is made and only its undo is left to do.
extern "C" int tcsetattr(int fd, int when, const termios* settings) {
  static const auto real = next<int (*)(int, int, const termios*)>("tcsetattr");
  const int result = real(fd, when, settings);
  raiseAt(Hook::kTcsetattr);
  return result;
}

extern "C" int ioctl(int fd, unsigned long request, ...) {
  static const auto real = next<int (*)(int, unsigned long, void*)>("ioctl");
  va_list args;
  va_start(args, request);
  void* argument = va_arg(args, void*);
  va_end(args);
  const int result = real(fd, request, argument);
  if (request == TIOCEXCL)
    raiseAt(Hook::kExclusiveMode);
  return result;
}

namespace {

using SignalInsideOpen = PtyPair;

TEST_F(SignalInsideOpen, WaitsUntilCloseCanPutTheTerminalBack) {
  closeSlave();
  termios found{};
  ASSERT_NO_FATAL_FAILURE(settingsAsFound(&found));
  ASSERT_NE(found.c_lflag & ECHO, 0u);  // so that raw mode left behind shows
  struct Case {
    const char* name;
    Hook hook;
  };
  for (const Case& c :
       {Case{"raw mode set", Hook::kTcsetattr}, Case{"exclusive mode set", Hook::kExclusiveMode}}) {
    SCOPED_TRACE(c.name);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      SerialPort own;
      closePortOnSignal(own);
      armed = c.hook;
      own.open(name, 1000000);
      ::_exit(armed == Hook::kNone ? 0 : 3);  // 3: the hook was never reached
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;

    const int fd = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    termios after{};
    ASSERT_EQ(::tcgetattr(fd, &after), 0);
    int exclusive = 0;
    EXPECT_EQ(::ioctl(fd, TIOCGEXCL, &exclusive), 0);
    ::close(fd);
    EXPECT_EQ(exclusive, 0) << "left in exclusive mode";
    EXPECT_EQ(after.c_lflag, found.c_lflag);
    EXPECT_EQ(after.c_iflag, found.c_iflag);
    EXPECT_EQ(after.c_oflag, found.c_oflag);
    EXPECT_EQ(::cfgetospeed(&after), ::cfgetospeed(&found));
  }
}

}  // namespace
