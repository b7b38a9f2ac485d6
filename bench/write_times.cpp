// A preloaded library that times every write() and close() a process calls itself (not those
// made inside the C library, such as stdio's), so that the flasher's reply windows can be
// measured from its own side as well: from the return of the last write of one message to the
// call of the first write of the next, or to the close of the port. The times go, when the
// process ends, to $BUSFLASH_WRITE_TIMES.<pid> as CSV lines: call, fd, bytes (-1 for a close),
// start and end in µs of CLOCK_MONOTONIC.
// Usage: LD_PRELOAD=libwrite_times.so BUSFLASH_WRITE_TIMES=PREFIX COMMAND...

#include <dlfcn.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

struct WriteTime {
  const char* call;
  int fd;
  long long bytes;
  long long startUs;
  long long endUs;
};

constexpr std::size_t kMaxWrites = 1 << 16;  // a run makes about 100; Wine many more
WriteTime writes[kMaxWrites];
std::size_t writeCount = 0;

using WriteFunction = ssize_t (*)(int, const void*, size_t);
using CloseFunction = int (*)(int);

long long nowUs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

WriteFunction realWrite() {
  static WriteFunction real = reinterpret_cast<WriteFunction>(dlsym(RTLD_NEXT, "write"));
  return real;
}

CloseFunction realClose() {
  static CloseFunction real = reinterpret_cast<CloseFunction>(dlsym(RTLD_NEXT, "close"));
  return real;
}

void record(const char* call, int fd, long long bytes, long long start, long long end) {
  if (writeCount < kMaxWrites)
    writes[writeCount] = WriteTime{call, fd, bytes, start, end};
  ++writeCount;
}

__attribute__((destructor)) void dumpWrites() {
  const char* prefix = std::getenv("BUSFLASH_WRITE_TIMES");
  if (prefix == nullptr)
    return;
  char path[4096];
  std::snprintf(path, sizeof path, "%s.%d", prefix, static_cast<int>(getpid()));
  std::FILE* out = std::fopen(path, "w");
  if (out == nullptr)
    return;
  std::fputs("call,fd,bytes,start_us,end_us\n", out);
  const std::size_t count = writeCount < kMaxWrites ? writeCount : kMaxWrites;
  for (std::size_t i = 0; i < count; ++i)
    std::fprintf(out, "%s,%d,%lld,%lld,%lld\n", writes[i].call, writes[i].fd, writes[i].bytes,
                 writes[i].startUs, writes[i].endUs);
  std::fclose(out);
}

}  // namespace

extern "C" ssize_t write(int fd, const void* bytes, size_t count) {
  const long long start = nowUs();
  const ssize_t n = realWrite()(fd, bytes, count);
  record("write", fd, static_cast<long long>(n), start, nowUs());
  return n;
}

extern "C" int close(int fd) {
  const long long start = nowUs();
  const int status = realClose()(fd);
  record("close", fd, -1, start, nowUs());
  return status;
}
