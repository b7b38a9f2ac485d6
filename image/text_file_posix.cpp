#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "text_file.h"

namespace {

bool isDevice(const struct stat& st) {
  return S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode);
}

}  // namespace

std::FILE* openTextFile(const char* path, bool* device) {
  // A FIFO's open waits for its writer, as reading it needs (busflash PORT <(avr-objcopy ...)).
  // Anything else opens at once, and a terminal neither waits for its modem lines nor becomes
  // the process's controlling terminal. A device is not even opened: opening some acts.
  struct stat st {};
  const bool found = ::stat(path, &st) == 0;
  *device = found && isDevice(st);
  if (*device)
    return nullptr;
  const bool fifo = found && S_ISFIFO(st.st_mode);
  const int fd = ::open(path, O_RDONLY | O_NOCTTY | O_CLOEXEC | (fifo ? 0 : O_NONBLOCK));
  if (fd < 0)
    return nullptr;
  // What was opened, in case the path changed since.
  *device = ::fstat(fd, &st) == 0 && isDevice(st);
  const int flags = ::fcntl(fd, F_GETFL);
  std::FILE* file = nullptr;
  if (!*device && ::isatty(fd) == 0 && flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0)
    file = ::fdopen(fd, "rb");
  if (file == nullptr)
    ::close(fd);
  return file;
}

// A POSIX text file's line break is LF alone; a CR before it is a character of the line.
bool textJoinsCrLf() {
  return false;
}
