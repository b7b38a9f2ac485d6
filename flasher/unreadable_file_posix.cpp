/*
 * Explains a failed load through stat and then access, and tests for a HEX file by reading at most
 * four bytes.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "unreadable_file.h"

const char* whyUnreadable(const char* path) {
  struct stat st {};
  if (::stat(path, &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR)
      return "no such file";
    // The text strerror returns may be overwritten by a later call to it, so the caller should use
    // it at once.
    return errno == EACCES ? "permission denied" : std::strerror(errno);
  }
  if (S_ISDIR(st.st_mode))
    return "is a directory, not a HEX file";
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
    return nullptr;
  if (::access(path, R_OK) != 0)
    return errno == EACCES ? "permission denied" : std::strerror(errno);
  return "a read failed before its end";
}

bool looksLikeHexFile(const char* path) {
  // Opened only once stat says it is a regular file: opening a device can act on it.
  struct stat st {};
  if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode))
    return false;
  const int fd = ::open(path, O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0)
    return false;
  unsigned char start[4] = {};
  const ssize_t n = ::read(fd, start, sizeof start);
  ::close(fd);
  const unsigned char kByteOrderMark[3] = {0xEF, 0xBB, 0xBF};
  // EF BB BF 3A passes here; a file holding the mark alone gives n = 3 and fails below on 0xEF.
  if (n == 4 && std::memcmp(start, kByteOrderMark, 3) == 0)
    return start[3] == ':';
  return n > 0 && start[0] == ':';
}
