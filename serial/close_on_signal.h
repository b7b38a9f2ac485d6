#pragma once

#include "serial_port.h"

// Makes SIGINT, SIGTERM, SIGHUP and SIGPIPE close the port before they end the process, so its
// exclusive hold on the device ends with the process even while another program keeps the
// line open. The process still ends by the signal. Where the system releases the device of
// a process that ends, this does nothing.
void closePortOnSignal(SerialPort& port);
