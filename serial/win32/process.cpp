#include "process.h"

#include "serial_native.h"

#include <timeapi.h>

// Ctrl-C ends a console process and the system closes its handles, the port's with them.
void closePortOnSignal(SerialPort&) {}

// Stock Windows ticks every 15.6 ms, and Sleep and the ReadFile timeouts round up to a tick:
// a 20 ms window would last 31 ms. The system drops the request when the process ends.
void requestFineTimers() {
  timeBeginPeriod(1);
}
