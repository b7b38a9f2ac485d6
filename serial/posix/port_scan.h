#pragma once

// Prints the serial ports found in a tty class folder (as /sys/class/tty), one per line as
// /dev/NAME followed by the names in byIdDir that link to it and, for a USB adapter, its
// vendor:product, driver and latency timer; listSerialPorts passes the system's own folders.
void printSerialPorts(const char* ttyClassDir, const char* byIdDir);
