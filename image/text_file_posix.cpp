#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "text_file.h"

std::FILE* openTextFile(const char* path) {
  // A FIFO's open waits for its writer, as reading it needs. Anything else opens at once, and a
  // terminal neither waits for its modem lines nor becomes the process's controlling terminal.
  struct stat st {};
  const bool fifo = ::stat(path, &st) == 0 && S_ISFIFO(st.st_mode);
  const int fd = ::open(path, O_RDONLY | O_NOCTTY | O_CLOEXEC | (fifo ? 0 : O_NONBLOCK));
  if (fd < 0)
    return nullptr;
  const int flags = ::fcntl(fd, F_GETFL);
  std::FILE* file = nullptr;
  if (::isatty(fd) == 0 && flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0)
    file = ::fdopen(fd, "rb");
  if (file == nullptr)
    ::close(fd);
  return file;
}

// A POSIX text file's line break is LF alone; a CR before it is a character of the line.
std::size_t textLineBreak(char*, std::size_t length, std::size_t, std::FILE*) {
  return length;
}
