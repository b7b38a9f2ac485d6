#pragma once

#include "serial_port.h"

// The process-level bits the flasher needs around the port, one file per platform.

// Asks the system for 1 ms timer resolution, which the pauses and the 20 ms reply windows
// need; where the timers already have it, this does nothing. Lasts until the process ends.
void requestFineTimers();

// Makes SIGINT, SIGTERM, SIGHUP and SIGPIPE close the port before they end the process, so its
// exclusive hold on the device ends with the process even while another program keeps the
// line open. The process still ends by the signal. Where the system releases the device of
// a process that ends, this does nothing.
void closePortOnSignal(SerialPort& port);
