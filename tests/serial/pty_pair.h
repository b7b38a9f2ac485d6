#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "serial_port.h"

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

inline long long msSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Descriptors this process holds; a failing call must leave the count as it found it.
inline int openDescriptorCount() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    ++count;
  return count;
}

inline bool isOpenDescriptor(int fd) {
  return ::fcntl(fd, F_GETFD) != -1;
}

// A pseudo-terminal pair: the port under test opens the slave by name, the test plays the
// device on the master.
class PtyPair : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0); }

  void TearDown() override {
    closeMaster();
    closeSlave();
  }

  // Lets go of the test's own hold on the port, as a device at the line's other end holds none:
  // a port that another process holds is refused.
  void closeSlave() {
    if (slave >= 0)
      ::close(slave);
    slave = -1;
  }

  void closeMaster() {
    if (master >= 0)
      ::close(master);
    master = -1;
  }

  void openPort() { ASSERT_EQ(port.open(name, 1000000), kSerialOk) << openRefusal(); }

  // The terminal's settings as another program would find them, through an open of its own.
  void settingsAsFound(termios* found) {
    const int fd = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::tcgetattr(fd, found), 0);
    ::close(fd);
  }

  void send(const Bytes& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(master, bytes.data() + done, bytes.size() - done);
      ASSERT_GT(n, 0);
      done += static_cast<std::size_t>(n);
    }
  }

  // What the device receives within the limit, up to count bytes.
  Bytes receive(std::size_t count, int limitMs) {
    Bytes got;
    const auto start = Clock::now();
    while (got.size() < count) {
      const int left = limitMs - static_cast<int>(msSince(start));
      pollfd p{master, POLLIN, 0};
      if (left <= 0 || ::poll(&p, 1, left) <= 0)
        break;
      std::uint8_t buffer[512];
      const ssize_t n = ::read(master, buffer, std::min(sizeof buffer, count - got.size()));
      if (n <= 0)
        break;
      got.insert(got.end(), buffer, buffer + n);
    }
    return got;
  }

  // What the port still has queued, gathered in a short window.
  Bytes queued() {
    std::uint8_t buffer[512];
    const int n = port.collect(buffer, sizeof buffer, 100);
    return n > 0 ? Bytes(buffer, buffer + n) : Bytes{};
  }

  int master = -1;
  int slave = -1;
  char name[256] = {};
  SerialPort port;
};

inline Bytes bytesOf(const std::string& text) {
  return Bytes(text.begin(), text.end());
}
