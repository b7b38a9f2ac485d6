#include "holder_scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "parallel_scan.h"

namespace {

constexpr std::size_t kPathSize = 4096;                // a full path of the system
constexpr std::size_t kListedProcesses = 8192;         // listed at a time; more take further rounds
constexpr std::size_t kProblemSize = kPathSize + 128;  // a path and why it cannot be looked into

long listedPids[kListedProcesses];
char problem[kProblemSize];

void readProcessName(const char* procDir, long pid, char (&name)[kProcessNameSize]) {
  char path[kPathSize];
  std::snprintf(path, sizeof path, "%s/%ld/comm", procDir, pid);
  std::strcpy(name, "?");
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return;
  const ssize_t n = ::read(fd, name, sizeof name - 1);
  ::close(fd);
  if (n > 0) {
    name[n] = '\0';
    name[std::strcspn(name, "\n")] = '\0';
  }
}

bool isNumber(const char* text) {
  for (const char* c = text; *c != '\0'; ++c)
    if (*c < '0' || *c > '9')
      return false;
  return *text != '\0';
}

// Whether the process's descriptors in fdDir include one on the device with the given number,
// other than skipFd.
bool hasOpen(const char* fdDir, dev_t device, long skipFd, bool* unreadable) {
  const int dirFd = ::open(fdDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* fds = dirFd >= 0 ? ::fdopendir(dirFd) : nullptr;
  if (fds == nullptr) {
    *unreadable = errno == EACCES;  // ENOENT: it has just ended
    if (dirFd >= 0)
      ::close(dirFd);
    return false;
  }
  bool found = false;
  while (const dirent* entry = ::readdir(fds)) {
    if (!isNumber(entry->d_name) || std::atol(entry->d_name) == skipFd)
      continue;
    // One call a descriptor, relative to the folder, through its link to what it refers to.
    // statx opens nothing, so a FIFO or a device behind the descriptor is never waited on, and
    // takes a network or FUSE file's type as cached: a server that hangs cannot hold the open.
    // A socket, a pipe or an anonymous inode answers at once with its own type.
    struct statx st {};
    if (::statx(dirFd, entry->d_name, AT_STATX_DONT_SYNC, STATX_TYPE, &st) == 0 &&
        S_ISCHR(st.stx_mode) && ::makedev(st.stx_rdev_major, st.stx_rdev_minor) == device) {
      found = true;
      break;
    }
  }
  ::closedir(fds);  // closes dirFd too
  return found;
}

// What the scan's threads found so far.
struct HolderSearch {
  const char* procDir;
  dev_t device;
  long self;
  long ownFd;
  std::atomic<long> holder{0};  // a process that has the device open; 0: none yet
  std::atomic<bool> unsure{false};
  std::atomic<bool> heldHere{false};
};

// Looks into one listed process; false once it is a holder, which ends the scan.
bool lookIntoProcess(std::size_t index, void* context) {
  HolderSearch& search = *static_cast<HolderSearch*>(context);
  const long pid = listedPids[index];
  char fdDir[kPathSize];
  std::snprintf(fdDir, sizeof fdDir, "%s/%ld/fd", search.procDir, pid);
  bool unreadable = false;
  if (!hasOpen(fdDir, search.device, pid == search.self ? search.ownFd : -1, &unreadable)) {
    if (unreadable)
      search.unsure.store(true);
    return true;
  }
  if (pid == search.self) {
    search.heldHere.store(true);
    return true;
  }
  long none = 0;
  search.holder.compare_exchange_strong(none, pid);
  return false;
}

// A folder that is not the process file system (an empty /proc of a minimal container, a tmpfs
// in its place) lists no process, and the scan would find nothing without a word.
DIR* openProcesses(const char* procDir) {
  struct statfs fs {};
  if (::statfs(procDir, &fs) != 0) {
    std::snprintf(problem, sizeof problem, "%s: %s", procDir, std::strerror(errno));
    return nullptr;
  }
  if (fs.f_type != PROC_SUPER_MAGIC) {
    std::snprintf(problem, sizeof problem, "%s is not the process file system", procDir);
    return nullptr;
  }
  DIR* processes = ::opendir(procDir);
  if (processes == nullptr)
    std::snprintf(problem, sizeof problem, "%s: %s", procDir, std::strerror(errno));
  return processes;
}

}  // namespace

// The processes are looked into by a few threads at once: the scan's cost grows with every
// descriptor of the machine, and it comes before the first byte of every run.
HolderScan findHolder(const char* procDir, dev_t device, long ownFd, PortHolder* holder) {
  problem[0] = '\0';
  DIR* proc = openProcesses(procDir);
  if (proc == nullptr)
    return HolderScan::kCannotLook;
  HolderSearch search{procDir, device, static_cast<long>(::getpid()), ownFd};
  for (bool more = true; more && search.holder.load() == 0;) {
    std::size_t listed = 0;
    more = false;
    while (const dirent* process = ::readdir(proc)) {
      if (!isNumber(process->d_name))
        continue;
      listedPids[listed++] = std::atol(process->d_name);
      if (listed == kListedProcesses) {
        more = true;
        break;
      }
    }
    runInParallel(listed, lookIntoProcess, &search);
  }
  ::closedir(proc);
  if (const long pid = search.holder.load(); pid != 0) {
    holder->pid = pid;
    readProcessName(procDir, pid, holder->name);
    return HolderScan::kFound;
  }
  if (search.heldHere.load())
    return HolderScan::kThisOne;
  return search.unsure.load() ? HolderScan::kUnsure : HolderScan::kNone;
}

const char* holderScanProblem() {
  return problem;
}
