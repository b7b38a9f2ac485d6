// Every write to the port returns only once its bytes have left, so that a reply window never
// opens while the message is still on its way. A pseudo-terminal drains at once, so the test
// watches the calls themselves: write and tcdrain are interposed for this executable alone.
#include <dlfcn.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pty_pair.h"

namespace {

int watchedFd = -1;
std::string calls;  // 'w' a write, 'd' a drain, on the watched descriptor

template <typename Function>
Function next(const char* name) {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" ssize_t write(int fd, const void* bytes, size_t count) {
  static const auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
  if (fd == watchedFd)
    calls += 'w';
  return real(fd, bytes, count);
}

extern "C" int tcdrain(int fd) {
  static const auto real = next<int (*)(int)>("tcdrain");
  if (fd == watchedFd)
    calls += 'd';
  return real(fd);
}

namespace {

using Drained = PtyPair;

TEST_F(Drained, EveryWriteIsDrainedBeforeItReturns) {
  openPort();
  watchedFd = port.handle.fd;
  const Bytes frame(516, 0x55);
  struct Put {
    const char* name;
    int (*call)(SerialPort&, const Bytes&);
  };
  const Put puts[] = {
      {"putByte", [](SerialPort& p, const Bytes&) { return p.putByte(0x6E); }},
      {"putBlock",
       [](SerialPort& p, const Bytes& b) {
         return p.putBlock(b.data(), static_cast<std::uint32_t>(b.size()));
       }},
      {"putText", [](SerialPort& p, const Bytes&) { return p.putText("text"); }},
  };
  for (const Put& put : puts) {
    SCOPED_TRACE(put.name);
    calls.clear();
    ASSERT_EQ(put.call(port, frame), kSerialOk);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), 'w');
    EXPECT_EQ(calls.back(), 'd') << "calls: " << calls;
  }
  watchedFd = -1;
}

}  // namespace
