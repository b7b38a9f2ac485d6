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
constexpr std::size_t kPathSize = 4096;    // the longest path the system takes (PATH_MAX)
constexpr int kOpenAttempts = 3;  // a path made or removed meanwhile by another is looked at again

int reportFd = -1;
char refusal[kReasonSize];
// A report this run made: its folder and name, until a line is in it.
int madeIn = -1;
char madeName[kPathSize];
bool lineWritten = false;

bool refuse(const char* path, const char* why) {
  std::snprintf(refusal, sizeof refusal, "the report %s %s", path, why);
  return false;
}

bool cannotOpen(const char* path, int error) {
  std::snprintf(refusal, sizeof refusal, "cannot open the report %s: %s", path,
                std::strerror(error));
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

// A path split into its folder and its last name, as the system resolves them.
struct PlaceOfName {
  char folder[kPathSize];
  const char* name;  // within the path
};

bool splitPath(const char* path, PlaceOfName* place) {
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr) {
    std::strcpy(place->folder, ".");
    place->name = path;
    return true;
  }
  const std::size_t length = slash == path ? 1 : static_cast<std::size_t>(slash - path);
  if (length >= sizeof place->folder)
    return false;
  std::memcpy(place->folder, path, length);
  place->folder[length] = '\0';
  place->name = slash + 1;
  return true;
}

// Whether path, which does not exist either, would be made as the same name in the same folder
// as the new report: a HEX file or a port named so would be the report itself once made.
bool wouldBeMadeAs(const char* path, const struct stat& folder, const char* name) {
  static PlaceOfName other;
  struct stat st {};
  if (path == nullptr || ::stat(path, &st) == 0 || errno != ENOENT || !splitPath(path, &other))
    return false;
  return std::strcmp(other.name, name) == 0 && ::stat(other.folder, &st) == 0 &&
         sameFile(st, folder);
}

// Opens the regular file behind an O_PATH descriptor for appending. The reopen goes through the
// descriptor, not the path, so it reaches the very file that was examined: a FIFO or a terminal
// put at the path meanwhile is never opened (a terminal's open would pulse DTR and reset a
// board).
int reopenForAppending(int pathFd, const struct stat& examined) {
  char self[64];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", pathFd);
  const int fd = ::open(self, O_WRONLY | O_APPEND | O_NOCTTY | O_CLOEXEC);
  struct stat st {};
  if (fd >= 0 && (::fstat(fd, &st) != 0 || !sameFile(st, examined))) {
    ::close(fd);
    errno = ESTALE;
    return -1;
  }
  return fd;
}

enum class Opened { kDone, kRefused, kGone };

// The report that exists: examined through a descriptor that opens nothing, then reopened.
Opened openExisting(const char* path, const char* hexFile, const char* port) {
  const int pathFd = ::open(path, O_PATH | O_CLOEXEC);  // follows links, as an open would
  if (pathFd < 0 && errno == ENOENT)
    return Opened::kGone;
  if (pathFd < 0) {
    cannotOpen(path, errno);
    return Opened::kRefused;
  }
  struct stat st {};
  if (::fstat(pathFd, &st) != 0) {
    cannotOpen(path, errno);
    ::close(pathFd);
    return Opened::kRefused;
  }
  if (!checkTarget(path, st, hexFile, port)) {
    ::close(pathFd);
    return Opened::kRefused;
  }
  reportFd = reopenForAppending(pathFd, st);
  const int error = errno;
  ::close(pathFd);
  if (reportFd < 0) {
    cannotOpen(path, error);
    return Opened::kRefused;
  }
  return Opened::kDone;
}

// A report that does not exist yet: refused before anything is made when it would be the HEX
// file or the port (a HEX file left empty would erase every device on the next run), then made
// with O_EXCL, so that nothing put there meanwhile is opened.
Opened openNew(const char* path, const char* hexFile, const char* port) {
  static PlaceOfName place;
  if (!splitPath(path, &place)) {
    cannotOpen(path, ENAMETOOLONG);
    return Opened::kRefused;
  }
  const int folderFd = ::open(place.folder, O_PATH | O_DIRECTORY | O_CLOEXEC);
  struct stat folder {};
  if (folderFd < 0 || ::fstat(folderFd, &folder) != 0) {
    cannotOpen(path, errno);
    if (folderFd >= 0)
      ::close(folderFd);
    return Opened::kRefused;
  }
  Opened result = Opened::kDone;
  if (wouldBeMadeAs(hexFile, folder, place.name)) {
    refuse(path, "is the HEX file");
    result = Opened::kRefused;
  } else if (wouldBeMadeAs(port, folder, place.name)) {
    refuse(path, "is the port");
    result = Opened::kRefused;
  } else {
    const int fd = ::openat(folderFd, place.name,
                            O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
    const int error = fd < 0 ? errno : 0;
    struct stat st {};
    if (error == EEXIST && ::fstatat(folderFd, place.name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(st.st_mode) && ::stat(path, &st) != 0) {
      refuse(path, "is a link to a file that does not exist");
      result = Opened::kRefused;
    } else if (error == EEXIST) {
      result = Opened::kGone;  // made meanwhile: examined as an existing file
    } else if (fd < 0) {
      cannotOpen(path, error);
      result = Opened::kRefused;
    } else if (::fstat(fd, &st) != 0 || !checkTarget(path, st, hexFile, port)) {
      // Another name of the new file (a link made as the HEX file): what was made goes again.
      if (refusal[0] == '\0')
        refuse(path, "cannot be examined");
      ::unlinkat(folderFd, place.name, 0);
      ::close(fd);
      result = Opened::kRefused;
    } else {
      reportFd = fd;
      // Kept, so that the new file can be removed again while it is empty.
      std::snprintf(madeName, sizeof madeName, "%s", place.name);
      madeIn = folderFd;
      return result;
    }
  }
  ::close(folderFd);
  return result;
}

// Only what a signal handler may call: another run that shares the report may have put its line
// in meanwhile (it holds the lock while it appends), and the name may now be another file's.
void dropIfEmpty() {
  if (reportFd < 0 || madeIn < 0 || lineWritten || ::flock(reportFd, LOCK_EX | LOCK_NB) != 0)
    return;
  struct stat mine {};
  struct stat named {};
  if (::fstat(reportFd, &mine) == 0 && mine.st_size == 0 &&
      ::fstatat(madeIn, madeName, &named, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(mine, named))
    ::unlinkat(madeIn, madeName, 0);
  ::flock(reportFd, LOCK_UN);
}

}  // namespace

bool openReport(const char* path, const char* hexFile, const char* port) {
  refusal[0] = '\0';
  lineWritten = false;
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    Opened opened = openExisting(path, hexFile, port);
    if (opened == Opened::kGone)
      opened = openNew(path, hexFile, port);
    if (opened != Opened::kGone)
      return opened == Opened::kDone;
  }
  return cannotOpen(path, EEXIST);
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
  // Under the lock no other run appends, so the size now is where this line begins.
  struct stat before {};
  const bool sized = ::fstat(reportFd, &before) == 0;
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
  // A line cut short (a full disk, a size limit) would have the next run's line glued to it:
  // both records would be lost. Cut back to where it began, before another run may append.
  if (done != length && done > 0 && sized)
    while (::ftruncate(reportFd, before.st_size) != 0 && errno == EINTR) {
    }
  ::flock(reportFd, LOCK_UN);
  lineWritten = lineWritten || done == length;
  return done == length;
}

void dropUnwrittenReport() {
  dropIfEmpty();
}

bool closeReport() {
  if (reportFd < 0)
    return true;
  dropIfEmpty();
  const int fd = reportFd;
  reportFd = -1;
  if (madeIn >= 0)
    ::close(madeIn);
  madeIn = -1;
  return ::close(fd) == 0;
}
