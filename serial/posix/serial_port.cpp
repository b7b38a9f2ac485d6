// The serial port on Linux terminals: USB adapters, built-in UARTs, pseudo-terminals.

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>

#include "serial_port.h"

namespace {

// True when another open of the terminal has already put it in exclusive mode (TIOCEXCL).
// The system lets a privileged open through that mode, so open asks before taking the device.
bool heldExclusively(int fd) {
  int exclusive = 0;
  return ::ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
}

// Asks the driver to hand over received bytes at once (USB adapters otherwise hold them for up
// to 16 ms). True when the flag was off and is now set, so close must clear it again.
bool requestLowLatency(int fd) {
  serial_struct settings{};
  if (::ioctl(fd, TIOCGSERIAL, &settings) != 0)
    return false;  // not a driver that offers it
  if ((settings.flags & ASYNC_LOW_LATENCY) != 0)
    return false;
  settings.flags |= ASYNC_LOW_LATENCY;
  return ::ioctl(fd, TIOCSSERIAL, &settings) == 0;  // a refusal is not an error
}

void restoreLatency(int fd) {
  serial_struct settings{};
  if (::ioctl(fd, TIOCGSERIAL, &settings) != 0)
    return;
  settings.flags &= ~ASYNC_LOW_LATENCY;
  ::ioctl(fd, TIOCSSERIAL, &settings);
}

struct BaudConstant {
  std::uint32_t rate;
  speed_t constant;
};

// The speeds a terminal can be set to through termios; any other rate cannot be applied.
constexpr BaudConstant kBaudConstants[] = {
    {1200, B1200},       {2400, B2400},   {4800, B4800},     {9600, B9600},     {19200, B19200},
    {38400, B38400},     {57600, B57600}, {115200, B115200}, {230400, B230400},
#ifdef B460800
    {460800, B460800},
#endif
#ifdef B500000
    {500000, B500000},
#endif
#ifdef B921600
    {921600, B921600},
#endif
#ifdef B1000000
    {1000000, B1000000},
#endif
#ifdef B2000000
    {2000000, B2000000},
#endif
};

bool findBaudConstant(std::uint32_t rate, speed_t* constant) {
  for (const BaudConstant& entry : kBaudConstants) {
    if (entry.rate == rate) {
      *constant = entry.constant;
      return true;
    }
  }
  return false;
}

// Raw mode, the equivalent of the Win32 driver's binary mode: every byte passes unchanged both
// ways. Hardware flow control and HUPCL stay as the device reported them.
void makeRaw(termios* tio) {
  tio->c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                         IXON | IXOFF | IXANY | INPCK);
  tio->c_oflag &= ~static_cast<tcflag_t>(OPOST);
  tio->c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  tio->c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB);
  tio->c_cflag |= CS8 | CLOCAL | CREAD;
  tio->c_cc[VMIN] = 1;
  tio->c_cc[VTIME] = 0;
}

bool sameFraming(const termios& wanted, const termios& got, speed_t speed) {
  const tcflag_t framing = CSIZE | PARENB | CSTOPB | CLOCAL | CREAD;
  return (wanted.c_cflag & framing) == (got.c_cflag & framing) && cfgetospeed(&got) == speed &&
         (got.c_lflag & (ICANON | ECHO | ISIG)) == 0;
}

// Applies the speed, the framing and raw mode to a terminal whose settings are in tio.
int applySettings(int fd, termios* tio, std::uint32_t baud) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
    return kSerialOpenFailed;
  speed_t speed = 0;
  if (!findBaudConstant(baud, &speed))
    return kSerialBadSettings;
  makeRaw(tio);
  if (::cfsetispeed(tio, speed) != 0 || ::cfsetospeed(tio, speed) != 0)
    return kSerialBadSettings;
  // tcsetattr succeeds when any one change was made, so read the settings back.
  termios applied{};
  if (::tcsetattr(fd, TCSANOW, tio) != 0 || ::tcgetattr(fd, &applied) != 0 ||
      !sameFraming(*tio, applied, speed)) {
    return kSerialBadSettings;
  }
  return kSerialOk;
}

// Takes exclusive access and configures the terminal; the caller closes fd when this fails.
int configure(int fd, std::uint32_t baud) {
  // Checked before locking, so that a path that is no terminal is never locked.
  termios tio{};
  if (::tcgetattr(fd, &tio) != 0)
    return kSerialNoSettings;
  // A privileged open passes another holder's TIOCEXCL, so ask for it; the lock keeps a second
  // flasher off even where the mode cannot be asked.
  if (heldExclusively(fd) || ::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::ioctl(fd, TIOCEXCL) != 0)
    return kSerialOpenFailed;
  const int status = applySettings(fd, &tio, baud);
  if (status != kSerialOk)
    ::ioctl(fd, TIOCNXCL);
  return status;
}

using Clock = std::chrono::steady_clock;

// Milliseconds left until the deadline, rounded up, for poll.
int msUntil(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0)
    return 0;
  return left < INT_MAX ? static_cast<int>(left) : INT_MAX;
}

int writeAll(int fd, const std::uint8_t* bytes, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = ::write(fd, bytes + done, count - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, -1) < 0 && errno != EINTR)
        return kSerialWriteFailed;
    } else {
      return kSerialWriteFailed;
    }
  }
  // Return only once the bytes have left, as a write to the device would.
  while (::tcdrain(fd) != 0) {
    if (errno != EINTR)
      return kSerialWriteFailed;
  }
  return kSerialOk;
}

}  // namespace

SerialPort::~SerialPort() {
  if (handle.fd >= 0)
    close();
}

int SerialPort::open(const char* name, std::uint32_t baud) {
  if (handle.fd >= 0)
    close();
  const int fd = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0)
    return errno == ENOENT ? kSerialNoDevice : kSerialOpenFailed;
  const int status = configure(fd, baud);
  if (status != kSerialOk) {
    ::close(fd);  // also releases the lock: a failed open holds nothing
    return status;
  }
  handle = SerialHandle{fd, requestLowLatency(fd)};
  timeouts = SerialTimeouts{0, 0, 0xFFFFFFFFu, 0, 0xFFFFFFFFu};
  return kSerialOk;
}

int SerialPort::close() {
  if (handle.fd < 0)
    return 0;
  const int fd = handle.fd;
  if (handle.restoreLowLatency)
    restoreLatency(fd);
  ::ioctl(fd, TIOCNXCL);
  handle = kNoHandle;
  return ::close(fd) == 0 ? 1 : 0;
}

int SerialPort::putByte(std::uint8_t byte) {
  return writeAll(handle.fd, &byte, 1);
}

int SerialPort::putText(const char* text) {
  return writeAll(handle.fd, reinterpret_cast<const std::uint8_t*>(text), std::strlen(text));
}

int SerialPort::putBlock(const std::uint8_t* bytes, std::uint32_t count) {
  return writeAll(handle.fd, bytes, count);
}

int SerialPort::getByte(std::uint8_t* dest, std::uint32_t limitMs) {
  return getBlock(dest, 1, limitMs);
}

int SerialPort::getBlock(std::uint8_t* dest, std::uint32_t count, std::uint32_t limitMs) {
  timeouts.ReadTotalTimeoutConstant = limitMs;
  // No device to apply the limit to, as on Win32; poll would otherwise wait on nothing.
  if (handle.fd < 0)
    return kSerialLimitFailed;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limitMs);
  std::uint32_t got = 0;
  while (got < count) {
    pollfd p{handle.fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, limitMs == 0 ? -1 : msUntil(deadline));
    if (ready < 0) {
      if (errno == EINTR)
        continue;
      return kSerialReadFailed;
    }
    if (ready == 0)
      return kSerialNothing;
    if ((p.revents & POLLIN) == 0)
      return kSerialReadFailed;  // hang-up or error, no data
    const ssize_t n = ::read(handle.fd, dest + got, count - got);
    if (n > 0) {
      got += static_cast<std::uint32_t>(n);
    } else if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
      continue;
    } else {
      return kSerialReadFailed;  // end of file: the device went away
    }
  }
  return kSerialOk;
}
