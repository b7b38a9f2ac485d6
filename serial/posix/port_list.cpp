// Serial ports as Linux's sysfs shows them; elsewhere the folder is missing and nothing is listed.

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "port_list.h"
#include "port_scan.h"

namespace {

constexpr std::size_t kMaxPorts = 256;   // more serial devices than a machine has; extras unlisted
constexpr std::size_t kNameSize = 64;    // the kernel's limit on a tty's name
constexpr std::size_t kPathSize = 4096;  // a full path of the system
static_assert(kPathSize >= PATH_MAX, "realpath writes up to PATH_MAX bytes");

struct PortName {
  char text[kNameSize];
};

PortName foundPorts[kMaxPorts];

bool joinPath(char (&out)[kPathSize], const char* dir, const char* name, const char* leaf) {
  const int n = std::snprintf(out, kPathSize, "%s/%s%s", dir, name, leaf);
  return n > 0 && static_cast<std::size_t>(n) < kPathSize;
}

bool exists(const char* path) {
  struct stat st {};
  return ::stat(path, &st) == 0;
}

// A device with a driver behind it, except the legacy 8250 ports the kernel always creates:
// those with no hardware report the port type 0.
bool isSerialPort(const char* ttyClassDir, const char* name) {
  char path[kPathSize];
  if (!joinPath(path, ttyClassDir, name, "/device/driver") || !exists(path))
    return false;
  if (!joinPath(path, ttyClassDir, name, "/type"))
    return false;
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return true;  // only 8250 ports have a type
  char type[8] = {};
  const ssize_t n = ::read(fd, type, sizeof type - 1);
  ::close(fd);
  return !(n > 0 && type[0] == '0' && (type[1] == '\n' || type[1] == '\0'));
}

// Orders names as people count them: ttyS2 before ttyS10.
bool comesBefore(const PortName& left, const PortName& right) {
  const char* a = left.text;
  const char* b = right.text;
  const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  while (*a != '\0' && *b != '\0') {
    if (isDigit(*a) && isDigit(*b)) {
      const char* aEnd = a;
      const char* bEnd = b;
      while (isDigit(*aEnd))
        ++aEnd;
      while (isDigit(*bEnd))
        ++bEnd;
      if (aEnd - a != bEnd - b)
        return aEnd - a < bEnd - b;
      const int order = std::strncmp(a, b, static_cast<std::size_t>(aEnd - a));
      if (order != 0)
        return order < 0;
      a = aEnd;
      b = bEnd;
    } else if (*a != *b) {
      return static_cast<unsigned char>(*a) < static_cast<unsigned char>(*b);
    } else {
      ++a;
      ++b;
    }
  }
  return *a == '\0' && *b != '\0';
}

std::size_t findPorts(const char* ttyClassDir) {
  DIR* dir = ::opendir(ttyClassDir);
  if (dir == nullptr)
    return 0;
  std::size_t count = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.' || std::strlen(entry->d_name) >= kNameSize)
      continue;
    if (count < kMaxPorts && isSerialPort(ttyClassDir, entry->d_name)) {
      std::strcpy(foundPorts[count].text, entry->d_name);
      ++count;
    }
  }
  ::closedir(dir);
  return count;
}

// Appends the names in byIdDir whose link ends in the port's name.
void printByIdNames(const char* byIdDir, const char* name) {
  DIR* dir = ::opendir(byIdDir);
  if (dir == nullptr)
    return;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.')
      continue;
    char path[kPathSize];
    char target[kPathSize];
    if (!joinPath(path, byIdDir, entry->d_name, ""))
      continue;
    const ssize_t n = ::readlink(path, target, sizeof target - 1);
    if (n <= 0)
      continue;
    target[n] = '\0';
    const char* slash = std::strrchr(target, '/');
    if (std::strcmp(slash != nullptr ? slash + 1 : target, name) == 0)
      std::printf("  %s", path);
  }
  ::closedir(dir);
}

// The first line of a small sysfs file, without its line break; false when it cannot be read.
bool readValue(const char* path, char* out, std::size_t size) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  const ssize_t n = ::read(fd, out, size - 1);
  ::close(fd);
  if (n <= 0)
    return false;
  out[n] = '\0';
  out[std::strcspn(out, "\n")] = '\0';
  return out[0] != '\0';
}

// What sysfs knows of a USB adapter's port: the vendor and product of the USB device above it,
// the driver of the port, and the driver's latency timer (ftdi_sio's, in ms). Nothing for a port
// that is no USB device's.
void printUsbDetails(const char* ttyClassDir, const char* name) {
  char link[kPathSize];
  char device[kPathSize];
  if (!joinPath(link, ttyClassDir, name, "/device") || ::realpath(link, device) == nullptr)
    return;
  // A usb-serial port sits below its interface, an ACM port is the interface: the USB device
  // is one or two folders up.
  char usb[kPathSize];
  std::strcpy(usb, device);
  char vendor[16];
  char product[16];
  char path[kPathSize];
  bool found = false;
  for (int up = 0; up < 3 && !found; ++up) {
    char* slash = std::strrchr(usb, '/');
    if (slash == nullptr || slash == usb)
      return;
    *slash = '\0';
    found = joinPath(path, usb, "idVendor", "") && readValue(path, vendor, sizeof vendor) &&
            joinPath(path, usb, "idProduct", "") && readValue(path, product, sizeof product);
  }
  if (!found)
    return;
  std::printf("  [USB %s:%s", vendor, product);
  char driver[kPathSize];
  if (joinPath(path, device, "driver", "")) {
    const ssize_t n = ::readlink(path, driver, sizeof driver - 1);
    if (n > 0) {
      driver[n] = '\0';
      const char* slash = std::strrchr(driver, '/');
      std::printf(", driver %s", slash != nullptr ? slash + 1 : driver);
    }
  }
  char latency[16];
  if (joinPath(path, device, "latency_timer", "") && readValue(path, latency, sizeof latency))
    std::printf(", latency timer %s ms", latency);
  std::printf("]");
}

}  // namespace

void printSerialPorts(const char* ttyClassDir, const char* byIdDir) {
  const std::size_t count = findPorts(ttyClassDir);
  std::sort(foundPorts, foundPorts + count, comesBefore);
  for (std::size_t i = 0; i < count; ++i) {
    std::printf("/dev/%s", foundPorts[i].text);
    printByIdNames(byIdDir, foundPorts[i].text);
    printUsbDetails(ttyClassDir, foundPorts[i].text);
    std::printf("\n");
  }
  std::fflush(stdout);
}

void listSerialPorts() {
  printSerialPorts("/sys/class/tty", "/dev/serial/by-id");
}
