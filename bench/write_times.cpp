// A preloaded library that times every write() and close() a process calls itself on the port
// (not those made inside the C library, such as stdio's), and keeps the first bytes of each
// write, so that the flasher's messages can be told apart by what they hold and its reply
// windows measured from its own side: from the return of the last write of one message to the
// call of the first write of the next, or to the close of the port.
//
// The port is the file $BUSFLASH_WRITE_PORT names (the terminal, or a link to it); a descriptor
// is on the port when it refers to that same file, however it was opened: under Wine the server
// opens the port and hands the process a descriptor for it. The times go, when the process
// ends, to $BUSFLASH_WRITE_TIMES.<pid> as CSV lines: call, fd, bytes (what write returned; -1
// for a close), start and end in µs of CLOCK_MONOTONIC, the first bytes written in hex. A last
// line "dropped,N" says that N calls did not fit.
// Usage: LD_PRELOAD=libwrite_times.so BUSFLASH_WRITE_TIMES=PREFIX BUSFLASH_WRITE_PORT=PORT
//        COMMAND...

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

constexpr std::size_t kHeadBytes = 8;  // enough for the entry sequence and a page header

struct WriteTime {
  const char* call;
  int fd;
  long long bytes;
  long long startUs;
  long long endUs;
  unsigned char head[kHeadBytes];
  std::size_t headLength;
};

constexpr std::size_t kMaxWrites = 1 << 14;  // a run makes about 100 on the port
WriteTime writes[kMaxWrites];
std::size_t writeCount = 0;

// Whether each descriptor is on the port, found at its first write and forgotten when it is
// closed or replaced, so that a write costs no more than the clock's reads.
enum class OnPort : unsigned char { kUnknown, kYes, kNo };
constexpr int kMaxFds = 4096;
OnPort onPort[kMaxFds];

struct stat port {};
bool portKnown = false;

using WriteFunction = ssize_t (*)(int, const void*, size_t);
using CloseFunction = int (*)(int);
using Dup2Function = int (*)(int, int);
using Dup3Function = int (*)(int, int, int);

template <typename Function>
Function real(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

long long nowUs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

bool sameFile(int fd) {
  struct stat file {};
  return portKnown && fstat(fd, &file) == 0 && file.st_dev == port.st_dev &&
         file.st_ino == port.st_ino;
}

bool isPort(int fd) {
  if (fd < 0 || fd >= kMaxFds)
    return sameFile(fd);
  if (onPort[fd] == OnPort::kUnknown)
    onPort[fd] = sameFile(fd) ? OnPort::kYes : OnPort::kNo;
  return onPort[fd] == OnPort::kYes;
}

void forget(int fd) {
  if (fd >= 0 && fd < kMaxFds)
    onPort[fd] = OnPort::kUnknown;
}

void record(const char* call, int fd, long long bytes, long long start, long long end,
            const void* data) {
  if (writeCount < kMaxWrites) {
    WriteTime& w = writes[writeCount];
    w = WriteTime{call, fd, bytes, start, end, {}, 0};
    w.headLength = bytes > 0 ? std::min(static_cast<std::size_t>(bytes), kHeadBytes) : 0;
    if (w.headLength > 0)
      std::memcpy(w.head, data, w.headLength);
  }
  ++writeCount;
}

// The port is looked up once, before main: the simulator makes it before it starts the command.
__attribute__((constructor)) void findPort() {
  const char* name = std::getenv("BUSFLASH_WRITE_PORT");
  portKnown = name != nullptr && stat(name, &port) == 0;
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
  std::fputs("call,fd,bytes,start_us,end_us,head\n", out);
  const std::size_t count = writeCount < kMaxWrites ? writeCount : kMaxWrites;
  for (std::size_t i = 0; i < count; ++i) {
    const WriteTime& w = writes[i];
    std::fprintf(out, "%s,%d,%lld,%lld,%lld,", w.call, w.fd, w.bytes, w.startUs, w.endUs);
    for (std::size_t k = 0; k < w.headLength; ++k)
      std::fprintf(out, "%02x", w.head[k]);
    std::fputc('\n', out);
  }
  if (writeCount > count)
    std::fprintf(out, "dropped,%zu\n", writeCount - count);
  std::fclose(out);
}

}  // namespace

extern "C" ssize_t write(int fd, const void* bytes, size_t count) {
  static const auto realWrite = real<WriteFunction>("write");
  const long long start = nowUs();
  const ssize_t n = realWrite(fd, bytes, count);
  const long long end = nowUs();
  if (isPort(fd))
    record("write", fd, static_cast<long long>(n), start, end, bytes);
  return n;
}

extern "C" int close(int fd) {
  static const auto realClose = real<CloseFunction>("close");
  const bool wasPort = isPort(fd);
  const long long start = nowUs();
  const int status = realClose(fd);
  const long long end = nowUs();
  forget(fd);
  if (wasPort)
    record("close", fd, -1, start, end, nullptr);
  return status;
}

extern "C" int dup2(int from, int to) {
  static const auto realDup2 = real<Dup2Function>("dup2");
  const int fd = realDup2(from, to);
  forget(to);
  return fd;
}

extern "C" int dup3(int from, int to, int flags) {
  static const auto realDup3 = real<Dup3Function>("dup3");
  const int fd = realDup3(from, to, flags);
  forget(to);
  return fd;
}
