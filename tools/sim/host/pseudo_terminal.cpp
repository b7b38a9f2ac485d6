#include "pseudo_terminal.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "fd_io.h"

namespace {

// The settings that differ between found and now, as "name now (found)" each.
std::string settingsChanged(const termios& found, const termios& now) {
  std::string changed;
  auto compare = [&](const char* name, unsigned long was, unsigned long is) {
    if (was == is)
      return;
    char text[96];
    std::snprintf(text, sizeof text, "%s%s 0x%lx (0x%lx)", changed.empty() ? "" : ", ", name, is,
                  was);
    changed += text;
  };
  compare("c_iflag", found.c_iflag, now.c_iflag);
  compare("c_oflag", found.c_oflag, now.c_oflag);
  compare("c_cflag", found.c_cflag, now.c_cflag);
  compare("c_lflag", found.c_lflag, now.c_lflag);
  compare("input speed", ::cfgetispeed(&found), ::cfgetispeed(&now));
  compare("output speed", ::cfgetospeed(&found), ::cfgetospeed(&now));
  for (std::size_t i = 0; i < NCCS; ++i) {
    const std::string name = "c_cc[" + std::to_string(i) + "]";
    compare(name.c_str(), found.c_cc[i], now.c_cc[i]);
  }
  return changed;
}

}  // namespace

PseudoTerminal::~PseudoTerminal() {
  unplug();
  if (watch_ >= 0)
    ::close(watch_);
  if (!linkPath_.empty())
    ::unlink(linkPath_.c_str());
}

bool PseudoTerminal::open(const std::string& linkPath, std::string& error) {
  int slave = -1;
  if (::openpty(&master_, &slave, nullptr, nullptr, nullptr) != 0) {
    error = std::string("cannot open a pseudo-terminal: ") + std::strerror(errno);
    return false;
  }
  // Raw at once, so nothing is echoed or changed before the flasher sets its own mode.
  ::tcgetattr(slave, &settings_);
  ::cfmakeraw(&settings_);
  ::tcsetattr(slave, TCSANOW, &settings_);
  ::tcgetattr(slave, &settings_);
  char name[256];
  const bool named = ::ttyname_r(slave, name, sizeof name) == 0;
  ::close(slave);
  if (!named) {
    error = "cannot name the pseudo-terminal";
    return false;
  }
  ::fcntl(master_, F_SETFD, FD_CLOEXEC);
  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
  ttyName_ = name;
  portName_ = ttyName_;
  watch_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watch_ < 0 || ::inotify_add_watch(watch_, ttyName_.c_str(), IN_OPEN) < 0) {
    error = std::string("cannot watch the pseudo-terminal: ") + std::strerror(errno);
    return false;
  }
  if (!linkPath.empty()) {
    struct stat st {};
    if (::lstat(linkPath.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
      ::unlink(linkPath.c_str());
    if (::symlink(ttyName_.c_str(), linkPath.c_str()) != 0) {
      error = "cannot make the link " + linkPath + ": " + std::strerror(errno);
      return false;
    }
    linkPath_ = linkPath;
    portName_ = linkPath;
  }
  return true;
}

pollfd PseudoTerminal::pollInput() const {
  return pollfd{slaveHeld_ ? master_ : watch_, POLLIN, 0};
}

void PseudoTerminal::drainWatch() {
  char events[4096];
  while (::read(watch_, events, sizeof events) > 0) {
  }
}

void PseudoTerminal::readInput(short revents, std::vector<std::uint8_t>& bytes) {
  if (unplugged())
    return;
  if (!slaveHeld_) {
    // An open since the last look: the master tells from here on.
    if ((revents & POLLIN) != 0) {
      drainWatch();
      slaveHeld_ = true;
    }
    return;
  }
  std::uint8_t buffer[4096];
  for (;;) {
    const ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n > 0) {
      bytes.insert(bytes.end(), buffer, buffer + n);
      continue;
    }
    // EIO: the last holder of the slave closed it, after the bytes it wrote.
    if (n < 0 && errno == EIO)
      slaveHeld_ = false;
    return;  // EAGAIN: all read
  }
}

bool PseudoTerminal::write(const std::uint8_t* bytes, std::size_t count) {
  return unplugged() || writeAll(master_, bytes, count);
}

void PseudoTerminal::unplug() {
  if (master_ >= 0)
    ::close(master_);
  master_ = -1;
  slaveHeld_ = false;
}

std::vector<std::string> PseudoTerminal::leftBehind(bool checkSettings) const {
  if (unplugged())
    return {};
  const int slave = ::open(ttyName_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (slave < 0 && errno == EBUSY)
    return {"the terminal is left in exclusive mode: no other program can open it"};
  if (slave < 0)
    return {std::string("cannot open the terminal to check it: ") + std::strerror(errno)};
  std::vector<std::string> left;
  int exclusive = 0;
  if (::ioctl(slave, TIOCGEXCL, &exclusive) == 0 && exclusive != 0)
    left.push_back("the terminal is left in exclusive mode: no other program can open it");
  termios now{};
  ::tcgetattr(slave, &now);
  const std::string changed = settingsChanged(settings_, now);
  if (checkSettings && !changed.empty())
    left.push_back("the terminal's settings are not put back as the flasher found them: " +
                   changed);
  ::close(slave);
  return left;
}
