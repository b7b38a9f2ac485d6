#include "low_latency.h"

// Systems without the Linux serial driver's low-latency flag.
bool requestLowLatency(int) {
  return false;
}
void restoreLatency(int) {}
