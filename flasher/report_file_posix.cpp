#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "report_file.h"

namespace {

constexpr std::size_t kReasonSize = 4352;  // a path and a sentence about it

int reportFd = -1;
char refusal[kReasonSize];

bool refuse(const char* path, const char* why) {
  std::snprintf(refusal, sizeof refusal, "the report %s %s", path, why);
  return false;
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// stat of an existing path never opens it, so a FIFO or a device is not waited on or touched.
bool isOther(const char* path, const struct stat& report) {
  struct stat other {};
  return path != nullptr && ::stat(path, &other) == 0 && sameFile(other, report);
}

bool checkTarget(const char* path, const struct stat& st, const char* hexFile, const char* port) {
  if (!S_ISREG(st.st_mode))
    return refuse(path, "is not a regular file");
  if (isOther(hexFile, st))
    return refuse(path, "is the HEX file");
  if (isOther(port, st))
    return refuse(path, "is the port");
  return true;
}

}  // namespace

bool openReport(const char* path, const char* hexFile, const char* port) {
  refusal[0] = '\0';
  struct stat st {};
  if (::stat(path, &st) == 0 && !checkTarget(path, st, hexFile, port))
    return false;
  // Checked again on what was opened: the path may have changed since. O_NONBLOCK keeps a FIFO
  // put there meanwhile from holding the run up.
  const int fd =
      ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) {
    std::snprintf(refusal, sizeof refusal, "cannot open the report %s: %s", path,
                  std::strerror(errno));
    return false;
  }
  if (::fstat(fd, &st) != 0 || !checkTarget(path, st, hexFile, port)) {
    if (refusal[0] == '\0')
      refuse(path, "cannot be examined");
    ::close(fd);
    return false;
  }
  reportFd = fd;
  return true;
}

const char* reportRefusal() {
  return refusal;
}

bool appendReportLine(const char* line, std::size_t length) {
  if (reportFd < 0)
    return false;
  while (::flock(reportFd, LOCK_EX) != 0) {
    if (errno != EINTR)
      return false;
  }
  std::size_t done = 0;
  while (done < length) {
    const ssize_t n = ::write(reportFd, line + done, length - done);
    if (n > 0)
      done += static_cast<std::size_t>(n);
    else if (n < 0 && errno == EINTR)
      continue;
    else
      break;
  }
  ::flock(reportFd, LOCK_UN);
  return done == length;
}

bool closeReport() {
  if (reportFd < 0)
    return true;
  const int fd = reportFd;
  reportFd = -1;
  return ::close(fd) == 0;
}
