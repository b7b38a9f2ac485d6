#include "serial_port.h"

#include <gtest/gtest.h>
#include <linux/vt.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>

#include "case_name.h"
#include "process.h"
#include "pty_pair.h"
#include "reply_window.h"

using namespace std::string_literals;

namespace {

// ---- open ----

// The terminal's exclusive mode, seen through the test's own descriptor of it.
bool inExclusiveMode(int fd) {
  int exclusive = 0;
  return ::ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
}

enum class Target {
  kMissing,
  kHeldByAnother,
  kExclusiveModeOnly,
  kLockOnly,
  kHeldBySecondPort,
  kRegularFile,
  kDirectory,
  kDevNull,
  kPty
};

struct OpenCase {
  const char* name;
  Target target;
  std::uint32_t baud;
  int status;
};

class OpenStatus : public PtyPair, public testing::WithParamInterface<OpenCase> {
 protected:
  void TearDown() override {
    if (holder >= 0)
      ::close(holder);
    if (!regularFile.empty())
      std::remove(regularFile.c_str());
    PtyPair::TearDown();
  }

  // Another open of the device, held as a second program would hold it: a terminal program
  // takes the exclusive mode, another flasher both it and the lock.
  void hold(bool exclusiveMode, bool lock) {
    holder = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    if (exclusiveMode) {
      ASSERT_EQ(::ioctl(holder, TIOCEXCL), 0);
    }
    if (lock) {
      ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    }
  }

  std::string prepare(Target target) {
    switch (target) {
      case Target::kMissing:
        return "/dev/busflash-no-such-port";
      case Target::kHeldByAnother:
        hold(true, true);
        return name;
      case Target::kExclusiveModeOnly:
        hold(true, false);
        return name;
      case Target::kLockOnly:
        hold(false, true);
        return name;
      case Target::kHeldBySecondPort:
        EXPECT_EQ(first.open(name, 1000000), kSerialOk);
        return name;
      case Target::kRegularFile: {
        regularFile = testing::TempDir() + "busflash-not-a-port-" + std::to_string(::getpid());
        std::FILE* file = std::fopen(regularFile.c_str(), "w");
        EXPECT_NE(file, nullptr);
        if (file != nullptr)
          std::fclose(file);
        return regularFile;
      }
      case Target::kDirectory:
        return testing::TempDir();
      case Target::kDevNull:
        return "/dev/null";
      case Target::kPty:
        return name;
    }
    return {};
  }

  int holder = -1;
  std::string regularFile;
  SerialPort first;
};

TEST_P(OpenStatus, ReportsHowOpenEndedAndLeaksNothing) {
  const OpenCase& c = GetParam();
  const std::string path = prepare(c.target);
  const int before = openDescriptorCount();
  EXPECT_EQ(port.open(path.c_str(), c.baud), c.status);
  if (c.status == kSerialOk) {
    EXPECT_EQ(openDescriptorCount(), before + 1);
    ASSERT_GE(port.handle.fd, 0);
    // Not inherited by programs the flasher starts; non-blocking, so that a read waits in poll
    // within its limit and never in read.
    EXPECT_NE(::fcntl(port.handle.fd, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_NE(::fcntl(port.handle.fd, F_GETFL) & O_NONBLOCK, 0);
  } else {
    EXPECT_EQ(openDescriptorCount(), before);
    EXPECT_EQ(port.handle.fd, -1);
  }
  if (c.target == Target::kHeldByAnother || c.target == Target::kExclusiveModeOnly) {
    EXPECT_TRUE(inExclusiveMode(slave)) << "the failed open took the holder's exclusive mode";
  }
  if (c.target == Target::kPty && c.status != kSerialOk) {
    EXPECT_FALSE(inExclusiveMode(slave)) << "the failed open left the terminal exclusive";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Targets, OpenStatus,
    testing::Values(
        OpenCase{"missing_name", Target::kMissing, 1000000, kSerialNoDevice},
        OpenCase{"held_by_another_descriptor", Target::kHeldByAnother, 1000000, kSerialOpenFailed},
        OpenCase{"held_in_exclusive_mode", Target::kExclusiveModeOnly, 1000000, kSerialOpenFailed},
        OpenCase{"locked_by_another", Target::kLockOnly, 1000000, kSerialOpenFailed},
        OpenCase{"held_by_a_second_port", Target::kHeldBySecondPort, 1000000, kSerialOpenFailed},
        OpenCase{"regular_file", Target::kRegularFile, 1000000, kSerialNoSettings},
        OpenCase{"directory", Target::kDirectory, 1000000, kSerialOpenFailed},
        OpenCase{"dev_null", Target::kDevNull, 1000000, kSerialNoSettings},
        OpenCase{"unsupported_baud", Target::kPty, 1234, kSerialBadSettings},
        OpenCase{"terminal_at_1000000", Target::kPty, 1000000, kSerialOk},
        OpenCase{"terminal_at_115200", Target::kPty, 115200, kSerialOk}),
    CaseName());

// Another process with the port open, as a terminal program or a stray cat holds it: no lock,
// no exclusive mode. It would take the devices' replies, so the port is refused and the
// refusal names it.
class HeldByAnotherProcess : public PtyPair {
 protected:
  void TearDown() override {
    if (holder > 0) {
      ::kill(holder, SIGKILL);
      ::waitpid(holder, nullptr, 0);
    }
    PtyPair::TearDown();
  }

  // A holder of the device through path (the port's name unless given), in exclusive mode if
  // asked, as another flasher would hold it.
  void startHolder(const char* path = nullptr, bool exclusive = false) {
    const char* opened = path != nullptr ? path : name;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
      const int fd = ::open(opened, O_RDWR | O_NOCTTY);
      const bool held = fd >= 0 && (!exclusive || ::ioctl(fd, TIOCEXCL) == 0);
      [[maybe_unused]] const ssize_t n = ::write(ready[1], held ? "y" : "n", 1);
      ::pause();
      ::_exit(0);
    }
    char answer = 0;
    ASSERT_EQ(::read(ready[0], &answer, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
    ASSERT_EQ(answer, 'y');
  }

  pid_t holder = -1;
};

TEST_F(HeldByAnotherProcess, IsRefusedAndNamed) {
  closeSlave();
  startHolder();
  EXPECT_EQ(port.open(name, 1000000), kSerialOpenFailed);
  EXPECT_EQ(port.handle.fd, -1);
  EXPECT_EQ(openRefusal(), std::string(name) + " is in use by process " + std::to_string(holder) +
                               " (serial_port_tes)");  // the kernel keeps 15 bytes of a name
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  holder = -1;
  EXPECT_EQ(port.open(name, 1000000), kSerialOk) << "the holder is gone";
  EXPECT_STREQ(openRefusal(), "");
}

// A run killed by SIGKILL leaves the exclusive mode set, with no process holding the port.
// Root can open through that mode, and then clears it; for anyone else the system refuses.
TEST_F(HeldByAnotherProcess, StaleExclusiveModeIsClearedWhenNoProcessHoldsThePort) {
  ASSERT_EQ(::ioctl(slave, TIOCEXCL), 0);
  closeSlave();
  if (::geteuid() != 0) {
    EXPECT_EQ(port.open(name, 1000000), kSerialOpenFailed);
    EXPECT_NE(std::string(openRefusal()).find("exclusive"), std::string::npos) << openRefusal();
    return;
  }
  ASSERT_EQ(port.open(name, 1000000), kSerialOk);
  port.close();
  const int check = ::open(name, O_RDWR | O_NOCTTY);
  ASSERT_GE(check, 0);
  EXPECT_FALSE(inExclusiveMode(check));
  ::close(check);
}

// A second node of the same terminal, as a container's /dev or a bind-mounted /dev/pts shows
// it: the same line by another path. A node made with mknod opens a serial device but not a
// pseudo-terminal (the system opens those only through their own devpts), so where it does not
// open, the terminal is bind-mounted onto a file instead.
class ReachedByAnotherPath : public HeldByAnotherProcess {
 protected:
  void SetUp() override {
    HeldByAnotherProcess::SetUp();
    struct stat st {};
    ASSERT_EQ(::fstat(slave, &st), 0);
    std::string dir = testing::TempDir() + "busflash-alias-XXXXXX";
    ASSERT_NE(::mkdtemp(dir.data()), nullptr);
    aliasDir = dir;
    alias = aliasDir + "/port";
    const bool made = ::mknod(alias.c_str(), S_IFCHR | 0600, st.st_rdev) == 0;
    const std::string madeError = made ? "" : std::strerror(errno);
    if (made && opens(alias))
      return;
    ::unlink(alias.c_str());
    const int file = ::open(alias.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(file, 0);
    ::close(file);
    mounted = ::mount(name, alias.c_str(), nullptr, MS_BIND, nullptr) == 0;
    if (!mounted || !opens(alias))
      GTEST_SKIP() << "no second node of a terminal can be made here: mknod "
                   << (made ? "made a node that does not open" : madeError) << ", bind mount "
                   << (mounted ? "does not open" : std::strerror(errno));
    // The bound file is the terminal's own inode: a scan that compared nodes would pass too.
    // SecondNode.HeldThroughItIsRefused and the usb guest's second ttyUSB node check that.
    std::printf(
        "note: no second node of the pseudo-terminal opens here (mknod: %s), so it is "
        "bind-mounted onto a file, which shares the terminal's inode: this shows that a "
        "holder by another path is found, not that devices are compared by number\n",
        made ? "a node that does not open" : madeError.c_str());
  }
  void TearDown() override {
    if (mounted)
      ::umount2(alias.c_str(), MNT_DETACH);
    if (!alias.empty())
      ::unlink(alias.c_str());
    if (!aliasDir.empty())
      ::rmdir(aliasDir.c_str());
    HeldByAnotherProcess::TearDown();
  }

  static bool opens(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd >= 0)
      ::close(fd);
    return fd >= 0;
  }

  std::string aliasDir;
  std::string alias;
  bool mounted = false;
};

TEST_F(ReachedByAnotherPath, AHolderThroughEitherNodeIsRefusedAndNamed) {
  for (const bool holdAlias : {true, false}) {
    SCOPED_TRACE(holdAlias ? "held through the alias" : "opened through the alias");
    closeSlave();
    startHolder(holdAlias ? alias.c_str() : name);
    const std::string opened = holdAlias ? name : alias;
    EXPECT_EQ(port.open(opened.c_str(), 1000000), kSerialOpenFailed);
    EXPECT_EQ(openRefusal(),
              opened + " is in use by process " + std::to_string(holder) + " (serial_port_tes)");
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    holder = -1;
  }
}

// Root passes another open's exclusive mode: a holder in that mode through another node is a
// running flasher, not a stale mode to clear.
TEST_F(ReachedByAnotherPath, ALiveExclusiveHolderIsNeverTakenForStale) {
  closeSlave();
  startHolder(alias.c_str(), true);
  EXPECT_EQ(port.open(name, 1000000), kSerialOpenFailed);
  EXPECT_EQ(port.handle.fd, -1);
  const int check = ::open(alias.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (check >= 0) {  // root gets through the mode; anyone else is kept off, as they should be
    EXPECT_TRUE(inExclusiveMode(check)) << "the holder's exclusive mode was cleared";
    ::close(check);
  }
}

// A second node of a terminal by its device number, with an inode of its own: a virtual
// console that no one uses, where the kernel has them and lets the nodes be made. A holder of
// either node holds the port; only the device number, not the node, shows it.
class SecondNode : public testing::Test {
 protected:
  void SetUp() override {
    const int consoles = ::open("/dev/tty0", O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    int free = -1;
    if (consoles < 0 || ::ioctl(consoles, VT_OPENQRY, &free) != 0 || free <= 0) {
      if (consoles >= 0)
        ::close(consoles);
      GTEST_SKIP() << "no virtual console to make a second node of: "
                   << (consoles < 0 ? "/dev/tty0 does not open" : "none is free");
    }
    ::close(consoles);
    console = free;
    std::string dir = testing::TempDir() + "busflash-second-node-XXXXXX";
    ASSERT_NE(::mkdtemp(dir.data()), nullptr);
    folder = dir;
    for (std::string* node : {&first, &second}) {
      *node = folder + (node == &first ? "/port" : "/alias");
      if (::mknod(node->c_str(), S_IFCHR | 0600, ::makedev(4, console)) != 0)
        GTEST_SKIP() << "mknod: " << std::strerror(errno);
      const int fd = ::open(node->c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0)
        GTEST_SKIP() << "a node made here does not open: " << std::strerror(errno);
      ::close(fd);
    }
    struct stat a {};
    struct stat b {};
    ASSERT_EQ(::stat(first.c_str(), &a), 0);
    ASSERT_EQ(::stat(second.c_str(), &b), 0);
    ASSERT_NE(a.st_ino, b.st_ino);
  }
  void TearDown() override {
    if (holder > 0) {
      ::kill(holder, SIGKILL);
      ::waitpid(holder, nullptr, 0);
    }
    for (const std::string& node : {first, second})
      if (!node.empty())
        ::unlink(node.c_str());
    if (!folder.empty())
      ::rmdir(folder.c_str());
    // The console was free before: let it go again.
    const int consoles = ::open("/dev/tty0", O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (consoles >= 0 && console > 0)
      ::ioctl(consoles, VT_DISALLOCATE, console);
    if (consoles >= 0)
      ::close(consoles);
  }

  void startHolder(const std::string& path) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
      const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
      [[maybe_unused]] const ssize_t n = ::write(ready[1], fd >= 0 ? "y" : "n", 1);
      ::pause();
      ::_exit(0);
    }
    char answer = 0;
    ASSERT_EQ(::read(ready[0], &answer, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
    ASSERT_EQ(answer, 'y');
  }

  int console = -1;
  std::string folder;
  std::string first;
  std::string second;
  pid_t holder = -1;
};

TEST_F(SecondNode, AHolderThroughEitherNodeIsRefusedAndNamed) {
  for (const bool holdSecond : {true, false}) {
    SCOPED_TRACE(holdSecond ? "held through the second node" : "opened through the second node");
    startHolder(holdSecond ? second : first);
    const std::string opened = holdSecond ? first : second;
    SerialPort port;
    EXPECT_EQ(port.open(opened.c_str(), 1000000), kSerialOpenFailed);
    EXPECT_EQ(openRefusal(),
              opened + " is in use by process " + std::to_string(holder) + " (serial_port_tes)");
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    holder = -1;
  }
}

using ControllingTerminal = PtyPair;

// A flasher started without a terminal of its own (from a service, say) must not take the port
// as its controlling terminal, or a hang-up of the line would end it with SIGHUP.
TEST_F(ControllingTerminal, OpenDoesNotTakeThePortAsIt) {
  closeSlave();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setsid() < 0)
      ::_exit(2);
    SerialPort own;
    if (own.open(name, 1000000) != kSerialOk)
      ::_exit(3);
    const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    ::_exit(tty < 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the port became the controlling terminal";
}

// ---- settings ----

struct SettingsCase {
  const char* name;
  tcflag_t keptFlags;  // CRTSCTS and HUPCL as the device reports them before open
};

class Settings : public PtyPair, public testing::WithParamInterface<SettingsCase> {};

TEST_P(Settings, RawEightNoneOneAtTheSpeedKeepingFlowControlAndHangUp) {
  termios before{};
  ASSERT_EQ(::tcgetattr(slave, &before), 0);
  before.c_iflag |= ICRNL | INLCR | IXON | IXOFF;
  before.c_oflag |= OPOST | ONLCR;
  before.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
  before.c_cflag |= CSTOPB;
  before.c_cflag = (before.c_cflag & ~(CRTSCTS | HUPCL)) | GetParam().keptFlags;
  ASSERT_EQ(::tcsetattr(slave, TCSANOW, &before), 0);
  termios found{};
  ASSERT_EQ(::tcgetattr(slave, &found), 0);

  openPort();
  termios after{};
  ASSERT_EQ(::tcgetattr(slave, &after), 0);
  EXPECT_EQ(after.c_cflag & (CRTSCTS | HUPCL), GetParam().keptFlags);
  EXPECT_EQ(after.c_cflag & (CSIZE | PARENB | CSTOPB), tcflag_t{CS8});
  EXPECT_EQ(after.c_cflag & (CLOCAL | CREAD), tcflag_t{CLOCAL | CREAD});
  EXPECT_EQ(::cfgetospeed(&after), speed_t{B1000000});
  EXPECT_EQ(::cfgetispeed(&after), speed_t{B1000000});
  EXPECT_EQ(after.c_iflag & (ICRNL | INLCR | IGNCR | IXON | IXOFF | ISTRIP), tcflag_t{0});
  EXPECT_EQ(after.c_oflag & OPOST, tcflag_t{0});
  EXPECT_EQ(after.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), tcflag_t{0});

  const SerialTimeouts& t = port.timeouts;
  EXPECT_EQ(t.ReadIntervalTimeout, 0u);
  EXPECT_EQ(t.ReadTotalTimeoutMultiplier, 0u);
  EXPECT_EQ(t.ReadTotalTimeoutConstant, 0xFFFFFFFFu);
  EXPECT_EQ(t.WriteTotalTimeoutMultiplier, 0u);
  EXPECT_EQ(t.WriteTotalTimeoutConstant, 0xFFFFFFFFu);

  // Closing puts back what open found: a console given by mistake gets its echo back.
  port.close();
  termios restored{};
  ASSERT_EQ(::tcgetattr(slave, &restored), 0);
  EXPECT_EQ(restored.c_iflag, found.c_iflag);
  EXPECT_EQ(restored.c_oflag, found.c_oflag);
  EXPECT_EQ(restored.c_cflag, found.c_cflag);
  EXPECT_EQ(restored.c_lflag, found.c_lflag);
  EXPECT_EQ(::cfgetospeed(&restored), ::cfgetospeed(&found));
  EXPECT_EQ(Bytes(restored.c_cc, restored.c_cc + NCCS), Bytes(found.c_cc, found.c_cc + NCCS));
}

INSTANTIATE_TEST_SUITE_P(Flags, Settings,
                         testing::Values(SettingsCase{"flow_control_no_hang_up", CRTSCTS},
                                         SettingsCase{"hang_up_no_flow_control", HUPCL}),
                         CaseName());

// ---- bytes both ways ----

Bytes everyByteValue() {
  Bytes all(256);
  for (int i = 0; i < 256; ++i)
    all[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
  return all;
}

using RawBytes = PtyPair;

TEST_F(RawBytes, EveryValueReachesThePortUnchanged) {
  openPort();
  const Bytes all = everyByteValue();
  send(all);
  Bytes got(all.size());
  ASSERT_EQ(port.getBlock(got.data(), static_cast<std::uint32_t>(got.size()), 2000), kSerialOk);
  EXPECT_EQ(got, all);
  EXPECT_TRUE(receive(1, 50).empty()) << "the port echoed what it received";
}

TEST_F(RawBytes, EveryValueReachesTheDeviceUnchanged) {
  openPort();
  const Bytes all = everyByteValue();
  ASSERT_EQ(port.putBlock(all.data(), static_cast<std::uint32_t>(all.size())), kSerialOk);
  EXPECT_EQ(receive(all.size(), 2000), all);
  // One at a time too: an added byte (CR before LF, say) shows as the next byte received.
  for (std::uint8_t value : {0x00, 0x0A, 0x0D, 0x11, 0x13, 0x7F, 0xFF}) {
    ASSERT_EQ(port.putByte(value), kSerialOk);
    EXPECT_EQ(receive(1, 2000), Bytes{value});
  }
  EXPECT_TRUE(receive(1, 50).empty()) << "the port added bytes";
}

// ---- writes ----

using Writes = PtyPair;

TEST_F(Writes, TextGoesOutWithoutItsNulAndEmptyTextWritesNothing) {
  openPort();
  EXPECT_EQ(port.putText(""), kSerialOk);
  EXPECT_TRUE(receive(1, 50).empty());
  EXPECT_EQ(port.putText("a\nb\r"), kSerialOk);
  EXPECT_EQ(receive(4, 2000), bytesOf("a\nb\r"));
  EXPECT_TRUE(receive(1, 50).empty());
}

void ignoreSignal(int) {}

// Installs a handler without SA_RESTART for the test's lifetime, so that blocking calls the
// signal interrupts return early (EINTR, or a write with only part of its bytes taken).
class InterruptingSignal {
 public:
  InterruptingSignal() {
    struct sigaction quiet {};
    quiet.sa_handler = ignoreSignal;
    ::sigaction(SIGUSR1, &quiet, &old_);
  }
  ~InterruptingSignal() { ::sigaction(SIGUSR1, &old_, nullptr); }

  // Signals the calling thread every 15 ms, count times, from another thread.
  std::thread sendRepeatedly(int count) const {
    const pthread_t target = ::pthread_self();
    return std::thread([target, count] {
      for (int i = 0; i < count; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
        ::pthread_kill(target, SIGUSR1);
      }
    });
  }

 private:
  struct sigaction old_ {};
};

// A block larger than the terminal's buffers, with the device not reading at first: signals
// cut the blocked write short (a partial count, then EINTR), and the port has to go on.
TEST_F(Writes, ABlockInterruptedBySignalsGoesOutWhole) {
  openPort();
  Bytes block(256 * 1024);
  for (std::size_t i = 0; i < block.size(); ++i)
    block[i] = static_cast<std::uint8_t>(i % 251);
  InterruptingSignal signal;
  Bytes got;
  std::thread signals = signal.sendRepeatedly(8);
  std::thread device([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));  // after the signals
    got = receive(block.size(), 10000);
  });
  const int status = port.putBlock(block.data(), static_cast<std::uint32_t>(block.size()));
  signals.join();
  device.join();
  EXPECT_EQ(status, kSerialOk);
  EXPECT_EQ(got.size(), block.size());
  EXPECT_TRUE(got == block) << "bytes were lost or repeated";
  EXPECT_TRUE(receive(1, 50).empty()) << "bytes were repeated";
}

// ---- getByte ----

using GetByte = PtyPair;

TEST_F(GetByte, ALimitOnSilenceEndsWithNothingAfterTheLimit) {
  openPort();
  std::uint8_t byte = 0;
  const auto start = Clock::now();
  EXPECT_EQ(port.getByte(&byte, 50), kSerialNothing);
  EXPECT_GE(msSince(start), 50);
  EXPECT_LT(msSince(start), 2000);
  EXPECT_EQ(port.timeouts.ReadTotalTimeoutConstant, 50u);
}

TEST_F(GetByte, NoLimitWaitsUntilAByteComes) {
  openPort();
  const auto start = Clock::now();
  std::thread device([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    send({0xA5});
  });
  std::uint8_t byte = 0;
  EXPECT_EQ(port.getByte(&byte, 0), kSerialOk);
  EXPECT_GE(msSince(start), 100);
  device.join();
  EXPECT_EQ(byte, 0xA5);
}

struct SignalCase {
  const char* name;
  std::uint32_t limitMs;
  int byteAfterMs;  // -1: the device stays silent
  int status;
  long long minMs;  // firm lower bound of the wait
};

class GetByteUnderSignals : public PtyPair, public testing::WithParamInterface<SignalCase> {};

// Signals arriving during the wait (every 15 ms for 120 ms) neither end it early nor fail it,
// with a limit and without one.
TEST_P(GetByteUnderSignals, KeepsWaiting) {
  const SignalCase& c = GetParam();
  openPort();
  InterruptingSignal signal;
  std::thread signals = signal.sendRepeatedly(8);
  std::thread device;
  if (c.byteAfterMs >= 0) {
    device = std::thread([this, &c] {
      std::this_thread::sleep_for(std::chrono::milliseconds(c.byteAfterMs));
      send({0x5A});
    });
  }
  std::uint8_t byte = 0;
  const auto start = Clock::now();
  const int status = port.getByte(&byte, c.limitMs);
  const long long elapsed = msSince(start);
  signals.join();
  if (device.joinable())
    device.join();
  EXPECT_EQ(status, c.status);
  if (status == kSerialOk) {
    EXPECT_EQ(byte, 0x5A);
  }
  EXPECT_GE(elapsed, c.minMs);
  EXPECT_LT(elapsed, c.minMs + 2000);
}

// Another reader of the terminal (a root cat, a modem manager probing a new adapter) takes bytes
// the port saw arrive before it could read them: each read still ends within its limit. The test
// keeps its own descriptor of the terminal and reads from it in a thread; a byte a read is still
// waiting for after a second is sent to rescue it, and shows as a read that overran its limit.
TEST_F(GetByte, ALimitHoldsWhileAnotherReaderTakesTheBytes) {
  openPort();
  ASSERT_EQ(::fcntl(slave, F_SETFL, ::fcntl(slave, F_GETFL) | O_NONBLOCK), 0);
  std::atomic<bool> stop{false};
  std::atomic<int> taken{0};
  std::thread thief([&] {  // reads all the time, as cat does, to be there first now and then
    while (!stop.load()) {
      std::uint8_t byte = 0;
      if (::read(slave, &byte, 1) == 1)
        taken.fetch_add(1);
    }
  });
  std::atomic<bool> reading{false};
  std::atomic<long long> readStartMs{0};
  std::thread rescuer([&] {
    while (!stop.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      const auto now =
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
              .count();
      if (reading.load() && now - readStartMs.load() > 1000)
        send({0x00});
    }
  });
  constexpr std::uint32_t kLimitMs = 30;
  for (int trial = 0; trial < 1000 && taken.load() < 20; ++trial) {
    send({0xA5});
    std::uint8_t byte = 0;
    const auto start = Clock::now();
    readStartMs.store(
        std::chrono::duration_cast<std::chrono::milliseconds>(start.time_since_epoch()).count());
    reading.store(true);
    const int status = port.getByte(&byte, kLimitMs);
    reading.store(false);
    const long long took = msSince(start);
    EXPECT_GE(status, kSerialNothing) << "trial " << trial;
    EXPECT_LT(took, kLimitMs + 500) << "trial " << trial << ": the read waited on past its limit";
    if (took >= kLimitMs + 500)
      break;
  }
  stop.store(true);
  thief.join();
  rescuer.join();
  EXPECT_GT(taken.load(), 0) << "the other reader took no byte: the test tried nothing";
}

INSTANTIATE_TEST_SUITE_P(
    Limits, GetByteUnderSignals,
    testing::Values(SignalCase{"limit_on_silence", 100, -1, kSerialNothing, 100},
                    SignalCase{"no_limit_until_a_late_byte", 0, 200, kSerialOk, 200}),
    CaseName());

// ---- hang-up ----

using HangUp = PtyPair;

// The far end closes, as an unplugged adapter's terminal hangs up: reads and writes fail at
// once, and the port says the device went away, whichever found it first. Silence and a byte
// read are no such thing.
TEST_F(HangUp, ReadsAndWritesFailAndThePortWentAway) {
  for (const bool readFirst : {true, false}) {
    SCOPED_TRACE(readFirst ? "a read finds it" : "a write finds it");
    if (master < 0) {
      ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
    }
    openPort();
    std::uint8_t byte = 0;
    EXPECT_EQ(port.getByte(&byte, 20), kSerialNothing);
    send({0x6F});
    EXPECT_EQ(port.getByte(&byte, 1000), kSerialOk);
    EXPECT_FALSE(port.wentAway()) << "silence or a byte taken for a hang-up";
    closeMaster();
    const auto start = Clock::now();
    if (readFirst) {
      EXPECT_EQ(port.getByte(&byte, 1000), kSerialReadFailed);
      EXPECT_LT(msSince(start), 1000);
    } else {
      EXPECT_EQ(port.putByte(0x55), kSerialWriteFailed);
    }
    EXPECT_TRUE(port.wentAway());
    EXPECT_EQ(port.putByte(0x55), kSerialWriteFailed);
    EXPECT_EQ(port.getByte(&byte, 1000), kSerialReadFailed);
    EXPECT_EQ(port.close(), 1);
    EXPECT_FALSE(port.wentAway()) << "a closed port holds no device to have gone";
    closeSlave();
  }
}

// ---- getUntil ----

struct UntilCase {
  const char* name;
  std::string sent;
  std::uint32_t max;
  int status;
  std::string stored;  // the destination's first bytes, NUL included where one is stored
  std::string left;    // what stays queued
};

class GetUntil : public PtyPair, public testing::WithParamInterface<UntilCase> {};

TEST_P(GetUntil, StoresUpToTheTerminator) {
  const UntilCase& c = GetParam();
  openPort();
  send(bytesOf(c.sent));
  std::uint8_t dest[32];
  std::memset(dest, 0xEE, sizeof dest);
  EXPECT_EQ(port.getUntil(dest, '\n', c.max), c.status);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(dest), c.stored.size()), c.stored);
  if (c.status < 0) {
    EXPECT_EQ(dest[c.max], 0xEE) << "a NUL was stored without a terminator";
  }
  EXPECT_EQ(queued(), bytesOf(c.left));
}

INSTANTIATE_TEST_SUITE_P(
    Texts, GetUntil,
    testing::Values(UntilCase{"maximum_zero", "abc\n", 0, kSerialNoTerminator, "", "abc\n"},
                    UntilCase{"terminator_fifth", "abcd\nxy", 16, 5, "abcd\n\0"s, "xy"},
                    UntilCase{"terminator_at_the_maximum", "abcd\n", 5, 5, "abcd\n\0"s, ""},
                    UntilCase{"maximum_first", "abcdef\n", 4, kSerialNoTerminator, "abcd", "ef\n"}),
    CaseName());

// ---- collect ----

struct CollectCase {
  const char* name;
  Bytes sent;
  int sendAfterMs;  // 0: queued before the call
  std::uint32_t max;
  std::uint32_t windowMs;
  int count;
  bool waitsOutWindow;
  std::size_t left;  // bytes that stay queued
};

class Collect : public PtyPair, public testing::WithParamInterface<CollectCase> {};

Bytes countingBytes(std::size_t n) {
  Bytes bytes(n);
  for (std::size_t i = 0; i < n; ++i)
    bytes[i] = static_cast<std::uint8_t>(i);
  return bytes;
}

TEST_P(Collect, GathersWhatArrivesWithinTheWindow) {
  const CollectCase& c = GetParam();
  openPort();
  const auto start = Clock::now();
  std::thread device;
  if (c.sendAfterMs == 0) {
    send(c.sent);
  } else {
    device = std::thread([this, &c] {
      std::this_thread::sleep_for(std::chrono::milliseconds(c.sendAfterMs));
      send(c.sent);
    });
  }
  std::uint8_t dest[256];
  const int count = port.collect(dest, c.max, c.windowMs);
  const long long elapsed = msSince(start);
  if (device.joinable())
    device.join();

  ASSERT_EQ(count, c.count);
  EXPECT_EQ(Bytes(dest, dest + count), Bytes(c.sent.begin(), c.sent.begin() + count));
  if (c.waitsOutWindow) {
    EXPECT_GT(elapsed, c.windowMs);  // the window passes when the stopwatch shows more
    EXPECT_LT(elapsed, c.windowMs + 2000);
  } else {
    EXPECT_LT(elapsed, c.windowMs);
  }
  // The record keeps the last read's limit: a share of the window, or open's value untouched.
  const std::uint32_t lastLimit = port.timeouts.ReadTotalTimeoutConstant;
  if (c.max == 0) {
    EXPECT_EQ(lastLimit, 0xFFFFFFFFu);
  } else {
    EXPECT_GT(lastLimit, 0u);
    EXPECT_LE(lastLimit, c.windowMs);
  }
  EXPECT_EQ(queued(), Bytes(c.sent.begin() + count, c.sent.end()));
  EXPECT_EQ(c.sent.size() - static_cast<std::size_t>(count), c.left);
}

INSTANTIATE_TEST_SUITE_P(
    Windows, Collect,
    testing::Values(CollectCase{"maximum_zero", bytesOf("abc"), 0, 0, 300, 0, false, 3},
                    CollectCase{"silence", {}, 0, 128, 100, 0, true, 0},
                    CollectCase{"three_early_bytes", bytesOf("abc"), 0, 128, 300, 3, true, 0},
                    CollectCase{"a_late_byte", bytesOf("z"), 150, 128, 300, 1, true, 0},
                    CollectCase{"two_hundred_bytes", countingBytes(200), 0, 128, 2000, 128, false,
                                72}),
    CaseName());

// ---- drain ----

using Drain = PtyPair;

// Far more than any buffer the caller has: all of it is discarded, and the window keeps its
// length.
TEST_F(Drain, DiscardsEverythingThatArrivesWithinTheWindow) {
  openPort();
  send(countingBytes(1000));
  std::thread late([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    send(countingBytes(300));
  });
  std::uint8_t scratch[128];
  const auto start = Clock::now();
  const int discarded = drainLine(port, scratch, sizeof scratch, 300);
  const long long elapsed = msSince(start);
  late.join();
  EXPECT_EQ(discarded, 1300);
  EXPECT_GT(elapsed, 300);
  EXPECT_LT(elapsed, 2300);
  EXPECT_EQ(queued(), Bytes{});
}

// ---- getUntilTimed ----

struct TimedCase {
  const char* name;
  std::string sent;
  int sendAfterMs;
  std::uint32_t max;
  std::uint32_t limitMs;
  int status;
  std::string stored;
  long long minMs;  // firm lower bound of the call's length
  long long maxMs;  // loose upper bound
};

class GetUntilTimed : public PtyPair, public testing::WithParamInterface<TimedCase> {};

TEST_P(GetUntilTimed, StoresUpToTheTerminatorWithinTheLimit) {
  const TimedCase& c = GetParam();
  openPort();
  const auto start = Clock::now();
  std::thread device;
  if (c.sendAfterMs == 0) {
    send(bytesOf(c.sent));
  } else {
    device = std::thread([this, &c] {
      std::this_thread::sleep_for(std::chrono::milliseconds(c.sendAfterMs));
      send(bytesOf(c.sent));
    });
  }
  std::uint8_t dest[32];
  std::memset(dest, 0xEE, sizeof dest);
  const int status = port.getUntilTimed(dest, '\n', c.max, c.limitMs);
  const long long elapsed = msSince(start);
  if (device.joinable())
    device.join();

  EXPECT_EQ(status, c.status);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(dest), c.stored.size()), c.stored);
  EXPECT_GE(elapsed, c.minMs);
  EXPECT_LT(elapsed, c.maxMs);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, GetUntilTimed,
    testing::Values(TimedCase{"no_limit_waits_for_the_terminator", "abcd\n", 150, 16, 0, 5,
                              "abcd\n\0"s, 150, 3000},
                    TimedCase{"three_letters_then_silence", "abc", 0, 16, 100, kSerialNothing,
                              "abc\0"s, 101, 2100},
                    TimedCase{"terminator_in_time", "ok\n", 0, 16, 1000, 3, "ok\n\0"s, 0, 1000},
                    TimedCase{"maximum_first", "abcdef\n", 0, 4, 1000, kSerialNoTerminator, "abcd",
                              0, 1000},
                    TimedCase{"maximum_zero", "", 0, 0, 1000, kSerialNoTerminator, "", 0, 1000}),
    CaseName());

// ---- a port without a device ----

// Before open and after close every operation fails at once; none waits on a missing device.
using NoDevice = PtyPair;

TEST_F(NoDevice, EveryOperationFailsAtOnce) {
  SerialPort never;
  SerialPort& closed = port;
  openPort();
  ASSERT_EQ(closed.close(), 1);
  for (SerialPort* p : {&never, &closed}) {
    std::uint8_t dest[8] = {};
    const std::uint8_t block[2] = {1, 2};
    const auto start = Clock::now();
    EXPECT_EQ(p->getByte(dest, 0), kSerialLimitFailed);
    EXPECT_EQ(p->getBlock(dest, 2, 0), kSerialLimitFailed);
    EXPECT_EQ(p->getUntil(dest, '\n', 4), kSerialLimitFailed);
    EXPECT_EQ(p->getUntilTimed(dest, '\n', 4, 0), kSerialLimitFailed);
    EXPECT_EQ(p->getUntilTimed(dest, '\n', 4, 5000), kSerialLimitFailed);
    EXPECT_EQ(p->collect(dest, 4, 5000), kSerialLimitFailed);
    EXPECT_LT(msSince(start), 2000) << "an operation waited for a device that is not there";
    EXPECT_EQ(p->putByte(0x55), kSerialWriteFailed);
    EXPECT_EQ(p->putText("x"), kSerialWriteFailed);
    EXPECT_EQ(p->putBlock(block, 2), kSerialWriteFailed);
    EXPECT_EQ(p->close(), 0);
  }
}

// ---- close ----

using Close = PtyPair;

TEST_F(Close, ClosesOnceAndReleasesTheDevice) {
  openPort();
  EXPECT_TRUE(inExclusiveMode(slave));
  const int fd = port.handle.fd;
  EXPECT_EQ(port.close(), 1);
  EXPECT_FALSE(inExclusiveMode(slave)) << "close left the terminal in exclusive mode";
  EXPECT_FALSE(isOpenDescriptor(fd));
  EXPECT_EQ(port.handle.fd, -1);
  EXPECT_EQ(port.close(), 0);
  SerialPort next;
  EXPECT_EQ(next.open(name, 1000000), kSerialOk) << "the lock outlived close";
}

TEST_F(Close, DestructionAfterCloseLeavesAReusedNumberAlone) {
  int fd = -1;
  {
    SerialPort own;
    ASSERT_EQ(own.open(name, 1000000), kSerialOk);
    fd = own.handle.fd;
    ASSERT_EQ(own.close(), 1);
    const int other = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    if (other != fd) {
      ASSERT_EQ(::dup2(other, fd), fd);
      ::close(other);
    }
  }
  EXPECT_TRUE(isOpenDescriptor(fd)) << "the destructor closed a descriptor it no longer held";
  ::close(fd);
}

TEST_F(Close, DestructionClosesAPortStillHeld) {
  int fd = -1;
  {
    SerialPort own;
    ASSERT_EQ(own.open(name, 1000000), kSerialOk);
    fd = own.handle.fd;
  }
  EXPECT_FALSE(isOpenDescriptor(fd));
  openPort();
}

// ---- a signal during open ----

using SignalDuringOpen = PtyPair;

// SIGTERM at random moments into a process that opens and closes the port over and over, with
// the handler that closes the port on a signal: wherever it lands, in open, between two of its
// steps or in close, the terminal gets its settings back and is left without exclusive mode.
TEST_F(SignalDuringOpen, NeverLeavesTheTerminalChanged) {
  closeSlave();
  termios found{};
  ASSERT_NO_FATAL_FAILURE(settingsAsFound(&found));
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> delayUs(0, 15000);
  int opensSeen = 0;
  for (int run = 0; run < 300; ++run) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(ready[0]);
      SerialPort own;
      closePortOnSignal(own);
      [[maybe_unused]] const ssize_t n = ::write(ready[1], "y", 1);
      for (;;) {
        if (own.open(name, 1000000) == kSerialOk) [[maybe_unused]]
          const ssize_t m = ::write(ready[1], "o", 1);
        own.close();
      }
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    std::this_thread::sleep_for(std::chrono::microseconds(delayUs(random)));
    ::kill(child, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    while (::read(ready[0], &byte, 1) == 1)
      ++opensSeen;
    ::close(ready[0]);

    const int fd = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0) << "run " << run << ": " << std::strerror(errno);
    termios after{};
    ASSERT_EQ(::tcgetattr(fd, &after), 0);
    const bool exclusive = inExclusiveMode(fd);
    ::close(fd);
    ASSERT_FALSE(exclusive) << "run " << run << " left the terminal in exclusive mode";
    ASSERT_EQ(after.c_lflag, found.c_lflag) << "run " << run;
    ASSERT_EQ(after.c_iflag, found.c_iflag) << "run " << run;
    ASSERT_EQ(::cfgetospeed(&after), ::cfgetospeed(&found)) << "run " << run;
  }
  EXPECT_GT(opensSeen, 0) << "no open completed before its signal: the test tried nothing";
}

}  // namespace
