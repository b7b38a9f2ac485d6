#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

// Sends standard output into an in-memory file for the life of the fuzzer, so each run's
// output can be compared with what the model expects. libFuzzer reports on standard error.
class StdoutCapture {
 public:
  StdoutCapture() {
    std::fflush(stdout);
    fd_ = memfd_create("fuzz-stdout", 0);
    if (fd_ < 0 || dup2(fd_, STDOUT_FILENO) < 0) {
      std::perror("capturing standard output");
      std::abort();
    }
  }

  // Forgets everything written so far.
  void clear() {
    std::fflush(stdout);
    if (ftruncate(fd_, 0) != 0 || lseek(fd_, 0, SEEK_SET) != 0)
      std::abort();
  }

  // Everything written since the last clear().
  std::string text() {
    std::fflush(stdout);
    const off_t end = lseek(fd_, 0, SEEK_CUR);
    std::string out(static_cast<std::size_t>(end), '\0');
    if (end > 0 && pread(fd_, out.data(), out.size(), 0) != end)
      std::abort();
    return out;
  }

 private:
  int fd_ = -1;
};
