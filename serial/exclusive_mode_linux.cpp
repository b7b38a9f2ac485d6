#include <sys/ioctl.h>

#include "exclusive_mode.h"

bool heldExclusively(int fd) {
  int exclusive = 0;
  return ::ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;  // older kernels: unknown
}
