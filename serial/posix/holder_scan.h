#pragma once

#include <sys/types.h>

#include <cstddef>

// Looks through every process's open descriptors for a terminal, before the port takes it. The
// lock and the exclusive mode only keep off programs that ask for them; a terminal program or a
// stray cat asks for neither, and would take the devices' replies.

constexpr std::size_t kProcessNameSize = 64;  // the kernel keeps 16 bytes of a process's name

// Another process that has the device open.
struct PortHolder {
  long pid;
  char name[kProcessNameSize];
};

enum class HolderScan {
  kNone,        // no process has it open
  kFound,       // holder names another process that has
  kThisOne,     // only this process has it open, through another descriptor
  kUnsure,      // none seen, but some processes could not be looked into (another user's)
  kCannotLook,  // procDir is no process file system to look into; holderScanProblem() says why
};

// Looks into the processes of procDir ("/proc") for a descriptor on the character device with
// the given number, leaving out this process's ownFd (-1: none). Compared by the device each
// descriptor refers to, whatever its path: a second node of the same terminal (a bind-mounted
// /dev/pts, a container's node, a mknod) is the same line.
HolderScan findHolder(const char* procDir, dev_t device, long ownFd, PortHolder* holder);

// Why the last findHolder could not look, in words ("/proc is not the process file system");
// empty when it could.
const char* holderScanProblem();
