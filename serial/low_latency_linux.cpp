#include <linux/serial.h>
#include <sys/ioctl.h>

#include "low_latency.h"

bool requestLowLatency(int fd) {
  serial_struct settings{};
  if (ioctl(fd, TIOCGSERIAL, &settings) != 0)
    return false;  // not a driver that offers it
  if ((settings.flags & ASYNC_LOW_LATENCY) != 0)
    return false;
  settings.flags |= ASYNC_LOW_LATENCY;
  return ioctl(fd, TIOCSSERIAL, &settings) == 0;  // a refusal is not an error
}

void restoreLatency(int fd) {
  serial_struct settings{};
  if (ioctl(fd, TIOCGSERIAL, &settings) != 0)
    return;
  settings.flags &= ~ASYNC_LOW_LATENCY;
  ioctl(fd, TIOCSSERIAL, &settings);
}
