// The serial port on Linux terminals: USB adapters, built-in UARTs, pseudo-terminals.

#include <fcntl.h>
#include <grp.h>
#include <linux/serial.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "holder_scan.h"
#include "serial_port.h"

namespace {

constexpr std::size_t kReasonSize = 4352;  // a path and a sentence about it
constexpr const char* kProcesses = "/proc";

char refusal[kReasonSize];  // why the last open refused the device; empty when it did not
char note[kReasonSize];     // what the last open could not check on a device it took

void refuse(const char* name, const char* why) {
  std::snprintf(refusal, sizeof refusal, "%s %s", name, why);
}

// "NAME: " and the reason, as the notes on a file read.
__attribute__((format(printf, 2, 3))) void explain(const char* name, const char* format, ...) {
  const int head = std::snprintf(refusal, sizeof refusal, "%s: ", name);
  if (head < 0 || static_cast<std::size_t>(head) >= sizeof refusal)
    return;
  va_list args;
  va_start(args, format);
  std::vsnprintf(refusal + head, sizeof refusal - static_cast<std::size_t>(head), format, args);
  va_end(args);
}

// The number of the character device behind fd; false when it is none.
bool deviceOf(int fd, dev_t* device) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode))
    return false;
  *device = st.st_rdev;
  return true;
}

void refuseHeld(const char* name, const PortHolder& holder) {
  char why[128 + kProcessNameSize];
  std::snprintf(why, sizeof why, "is in use by process %ld (%s)", holder.pid, holder.name);
  refuse(name, why);
}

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

bool sameFraming(const termios& wanted, const termios& got) {
  const tcflag_t framing = CSIZE | PARENB | CSTOPB | CLOCAL | CREAD;
  return (wanted.c_cflag & framing) == (got.c_cflag & framing) &&
         (got.c_lflag & (ICANON | ECHO | ISIG)) == 0;
}

// A driver that cannot run the speed keeps another one and still reports success (a 16550's
// clock gives 115,200 baud at most): the devices would never hear a byte.
void refuseSpeed(const char* name, std::uint32_t baud, speed_t kept) {
  char why[128];
  const BaudConstant* found = nullptr;
  for (const BaudConstant& entry : kBaudConstants)
    if (entry.constant == kept)
      found = &entry;
  if (found != nullptr)
    std::snprintf(why, sizeof why, "did not take %lu baud (its driver set %lu baud)",
                  static_cast<unsigned long>(baud), static_cast<unsigned long>(found->rate));
  else
    std::snprintf(why, sizeof why, "did not take %lu baud (its driver set another speed)",
                  static_cast<unsigned long>(baud));
  refuse(name, why);
}

// Applies the speed, the framing and raw mode to a terminal whose settings are in tio. The
// descriptor stays non-blocking: a read waits in poll, within its limit, and never in read.
int applySettings(const char* name, int fd, termios* tio, std::uint32_t baud) {
  const unsigned long rate = baud;
  speed_t speed = 0;
  makeRaw(tio);
  if (!findBaudConstant(baud, &speed) || ::cfsetispeed(tio, speed) != 0 ||
      ::cfsetospeed(tio, speed) != 0) {
    explain(name, "this system cannot set a terminal to %lu baud", rate);
    return kSerialBadSettings;
  }
  // tcsetattr succeeds when any one change was made, so read the settings back.
  termios applied{};
  if (::tcsetattr(fd, TCSANOW, tio) != 0 || ::tcgetattr(fd, &applied) != 0) {
    explain(name, "did not take %lu baud 8N1: %s", rate, std::strerror(errno));
    return kSerialBadSettings;
  }
  if (!sameFraming(*tio, applied)) {
    explain(name, "did not keep raw 8N1 framing: its driver changed it back");
    return kSerialBadSettings;
  }
  if (::cfgetospeed(&applied) != speed) {
    refuseSpeed(name, baud, ::cfgetospeed(&applied));
    return kSerialOpenFailed;
  }
  return kSerialOk;
}

// The terminal this process itself talks through: /dev/tty, or the device of its standard input,
// output or error. As the port, the entry sequence and the pages would go to the console or the
// tool's own text down the line, and the keyboard would be read as the devices' replies.
const char* ownTerminal(int fd) {
  const dev_t kControllingTerminal = makedev(5, 0);  // /dev/tty, whatever it stands for
  static const char* const kStreams[] = {"its standard input", "its standard output",
                                         "its standard error"};
  dev_t device = 0;
  if (!deviceOf(fd, &device))
    return nullptr;
  if (device == kControllingTerminal)
    return "its controlling terminal";
  for (int stream = 0; stream <= 2; ++stream) {
    dev_t other = 0;
    if (deviceOf(stream, &other) && other == device)
      return kStreams[stream];
  }
  return nullptr;
}

// Takes the device for this process alone: refused while another process has it open, locked
// and in exclusive mode. The caller closes fd when this fails.
int takeExclusively(const char* name, int fd) {
  dev_t device = 0;
  PortHolder holder{};
  const HolderScan scan =
      deviceOf(fd, &device) ? findHolder(kProcesses, device, fd, &holder) : HolderScan::kUnsure;
  // The run goes on: the lock and the exclusive mode still keep off whoever asks for them.
  if (scan == HolderScan::kCannotLook)
    std::snprintf(note, sizeof note, "could not look for other holders of %s: %s", name,
                  holderScanProblem());
  if (scan == HolderScan::kFound) {
    refuseHeld(name, holder);
    return kSerialOpenFailed;
  }
  // A privileged open passes another holder's TIOCEXCL, so ask for it. A process killed by a
  // signal it cannot catch leaves the mode set behind it; when no process at all holds the
  // device, the mode is stale and is cleared, so that it locks no one out.
  if (heldExclusively(fd)) {
    if (scan != HolderScan::kNone || ::ioctl(fd, TIOCNXCL) != 0) {
      refuse(name, "is in exclusive use by another program");
      return kSerialOpenFailed;
    }
  }
  // The lock keeps a second flasher off even where the mode cannot be asked.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    refuse(name, "is locked by another program");
    return kSerialOpenFailed;
  }
  if (::ioctl(fd, TIOCEXCL) != 0) {
    refuse(name, "cannot be taken for exclusive use");
    return kSerialOpenFailed;
  }
  return kSerialOk;
}

// An open the system refused with EBUSY: another open holds the device in exclusive mode.
void refuseBusy(const char* name) {
  struct stat st {};
  PortHolder holder{};
  if (::stat(name, &st) == 0 && S_ISCHR(st.st_mode) &&
      findHolder(kProcesses, st.st_rdev, -1, &holder) == HolderScan::kFound) {
    refuseHeld(name, holder);
    return;
  }
  refuse(name,
         "is in exclusive use, and no process that can be seen holds it: a run that was killed "
         "may have left it so, which only root or the line's other end closing can clear");
}

using Clock = std::chrono::steady_clock;

// Milliseconds left until the deadline, rounded up, for poll.
int msUntil(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0)
    return 0;
  return left < INT_MAX ? static_cast<int>(left) : INT_MAX;
}

// Whether the terminal has hung up: an adapter unplugged, a board that reset its USB side, the
// line's far end closed. The system says so, for good, with POLLHUP; a failed read or write
// alone could have another cause.
bool hasHungUp(int fd) {
  pollfd p{fd, 0, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLHUP) != 0;
}

// A read or write that failed on a terminal that hung up: the port stays gone.
int failedOn(SerialHandle& handle, int status) {
  if (hasHungUp(handle.fd))
    handle.hungUp = true;
  return status;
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

// Whether this process runs with the group's rights.
bool inGroup(gid_t group) {
  static gid_t groups[1024];
  if (::getegid() == group)
    return true;
  const int count = ::getgroups(static_cast<int>(std::size(groups)), groups);
  for (int i = 0; i < count; ++i)
    if (groups[i] == group)
      return true;
  return false;
}

// A device this user may not open: usually one whose group the user is not in (dialout for the
// usual adapters), which joining it mends at the next login.
void refusePermission(const char* name) {
  struct stat st {};
  if (::stat(name, &st) != 0) {
    explain(name, "permission denied");
    return;
  }
  static char names[16384];
  char number[24];
  group entry{};
  group* found = nullptr;
  const char* groupName = number;
  std::snprintf(number, sizeof number, "%lu", static_cast<unsigned long>(st.st_gid));
  if (::getgrgid_r(st.st_gid, &entry, names, sizeof names, &found) == 0 && found != nullptr)
    groupName = found->gr_name;
  const unsigned mode = static_cast<unsigned>(st.st_mode & 07777);
  const mode_t readWrite = S_IRGRP | S_IWGRP;
  // The owner's own bits decide for the owner; joining root's group, or a group the mode keeps
  // out, mends nothing.
  if (st.st_uid == ::geteuid() && (st.st_mode & (S_IRUSR | S_IWUSR)) != (S_IRUSR | S_IWUSR))
    explain(name,
            "permission denied: its mode %04o does not let its owner, this user, read and write "
            "it (chmod u+rw %s)",
            mode, name);
  else if ((st.st_mode & readWrite) != readWrite)
    explain(name,
            "permission denied: its mode %04o does not let group %s read and write it (a udev "
            "rule can set its group and mode, see man busflash)",
            mode, groupName);
  else if (st.st_gid == 0)
    explain(name,
            "permission denied: it belongs to group root (a udev rule can give it to group "
            "dialout, see man busflash)");
  else if (inGroup(st.st_gid))
    explain(name, "permission denied, though busflash runs in its group %s (mode %04o)", groupName,
            mode);
  else
    explain(name,
            "permission denied: it belongs to group %s (sudo usermod -aG %s $USER, then log in "
            "again)",
            groupName, groupName);
}

// Why the system would not open the device, in words the user can act on.
void refuseOpen(const char* name, int error) {
  switch (error) {
    case ENOENT:
      explain(name, "no such serial port (busflash --list shows the ports)");
      break;
    case EACCES:
    case EPERM:
      refusePermission(name);
      break;
    case EISDIR:
      explain(name, "is a directory, not a serial port");
      break;
    case ENXIO:
    case ENODEV:
      explain(name, "no device answers at this node (no driver for it, or its adapter is gone)");
      break;
    case EBUSY:
      refuseBusy(name);
      break;
    default:
      explain(name, "cannot be opened: %s", std::strerror(error));
      break;
  }
}

// A path that opened but holds no terminal (tcgetattr failed with error).
void refuseNoTerminal(const char* name, int fd, int error) {
  struct stat st {};
  const bool known = ::fstat(fd, &st) == 0;
  const char* what = !known                 ? "not a terminal"
                     : S_ISREG(st.st_mode)  ? "a regular file"
                     : S_ISCHR(st.st_mode)  ? "a device that is not a terminal"
                     : S_ISBLK(st.st_mode)  ? "a block device"
                     : S_ISFIFO(st.st_mode) ? "a FIFO"
                                            : "not a terminal";
  if (error == ENOTTY || error == EINVAL)
    explain(name, "is not a serial port (%s)", what);
  else
    explain(name, "its settings cannot be read: %s", std::strerror(error));
}

// Opens and sets up the device; on success *opened is what close must undo.
int openDevice(const char* name, std::uint32_t baud, SerialHandle* opened) {
  const int fd = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    const int error = errno;
    refuseOpen(name, error);
    return error == ENOENT ? kSerialNoDevice : kSerialOpenFailed;
  }
  // Checked before locking, so that a path that is no terminal is never locked.
  termios original{};
  if (::tcgetattr(fd, &original) != 0) {
    refuseNoTerminal(name, fd, errno);
    ::close(fd);
    return kSerialNoSettings;
  }
  if (const char* own = ownTerminal(fd)) {
    char why[96];
    std::snprintf(why, sizeof why, "is busflash's own terminal (%s)", own);
    refuse(name, why);
    ::close(fd);
    return kSerialOpenFailed;
  }
  int status = takeExclusively(name, fd);
  if (status == kSerialOk) {
    termios tio = original;
    status = applySettings(name, fd, &tio, baud);
    if (status != kSerialOk) {
      ::tcsetattr(fd, TCSANOW, &original);
      ::ioctl(fd, TIOCNXCL);
    }
  }
  if (status != kSerialOk) {
    ::close(fd);  // also releases the lock: a failed open holds nothing
    return status;
  }
  *opened = SerialHandle{fd, requestLowLatency(fd), original, false};
  return kSerialOk;
}

// Every signal a handler may end the run on, so that close is never asked to undo a setting
// before the handle that records it exists. Faults raised by an instruction cannot wait.
void blockClosingSignals(sigset_t* previous) {
  sigset_t closing;
  sigfillset(&closing);
  for (int fault : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS})
    sigdelset(&closing, fault);
  ::sigprocmask(SIG_BLOCK, &closing, previous);
}

}  // namespace

SerialPort::~SerialPort() {
  if (handle.fd >= 0)
    close();
}

const char* openRefusal() {
  return refusal;
}

const char* openNote() {
  return note;
}

bool SerialPort::wentAway() const {
  return handle.fd >= 0 && handle.hungUp;
}

int SerialPort::open(const char* name, std::uint32_t baud) {
  if (handle.fd >= 0)
    close();
  refusal[0] = '\0';
  note[0] = '\0';
  // A signal that lands between a setting and the handle would end the run with the terminal
  // left raw and exclusive; held back, it comes once close can undo everything.
  sigset_t previous;
  blockClosingSignals(&previous);
  SerialHandle opened = kNoHandle;
  const int status = openDevice(name, baud, &opened);
  if (status == kSerialOk) {
    handle = opened;
    timeouts = SerialTimeouts{0, 0, 0xFFFFFFFFu, 0, 0xFFFFFFFFu};
  }
  ::sigprocmask(SIG_SETMASK, &previous, nullptr);
  return status;
}

// Every step is async-signal-safe: a signal handler closes the port this way.
int SerialPort::close() {
  if (handle.fd < 0)
    return 0;
  const int fd = handle.fd;
  if (handle.restoreLowLatency)
    restoreLatency(fd);
  // The next program finds the terminal as this one found it: a console given by mistake gets
  // its echo back, an adapter its old speed.
  ::tcsetattr(fd, TCSANOW, &handle.original);
  ::ioctl(fd, TIOCNXCL);
  handle = kNoHandle;
  return ::close(fd) == 0 ? 1 : 0;
}

int SerialPort::putByte(std::uint8_t byte) {
  return putBlock(&byte, 1);
}

int SerialPort::putText(const char* text) {
  return putBlock(reinterpret_cast<const std::uint8_t*>(text),
                  static_cast<std::uint32_t>(std::strlen(text)));
}

int SerialPort::putBlock(const std::uint8_t* bytes, std::uint32_t count) {
  const int status = writeAll(handle.fd, bytes, count);
  return status == kSerialOk || handle.fd < 0 ? status : failedOn(handle, status);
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
      return failedOn(handle, kSerialReadFailed);  // hang-up or error, no data
    const ssize_t n = ::read(handle.fd, dest + got, count - got);
    if (n > 0) {
      got += static_cast<std::uint32_t>(n);
    } else if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
      continue;  // another reader took what poll saw: poll again, within the limit
    } else {
      return failedOn(handle, kSerialReadFailed);  // end of file: the device went away
    }
  }
  return kSerialOk;
}
